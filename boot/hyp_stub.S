// HYP-mode stub. An image entered in HYP mode does its work in supervisor
// mode but must enter the kernel in HYP mode again: hyp_stub_setup puts HYP
// mode into a neutral state and installs hyp_vector_table, whose only live
// slot answers hypervisor calls from supervisor mode (protocol in hyp.h).
// Through them the boot wrapper moves the HYP vector base when it moves
// itself and before it enters the kernel, and could jump to an address in
// HYP mode.
//
// No stack, no memory of its own. Everything lies in one section, so that
// the routines reach the table and its error word relative to the pc
// wherever the image runs; the table follows the image when it moves.
#include "asm_macros.h"
#include "boot_layout.h"
#include "hyp.h"

	.syntax	unified
	.arm

#define HYP_STUB_SECTION .text.hyp_stub

// In: -  Out: -  Changes: r4, r7, flags; r4 = the mode field outside HYP.
// Acts only in HYP mode. Callers keep live values in every other register
// (boot_entry has not saved r1 and r2 yet), so r4 and r7 are the scratch.
func hyp_stub_setup, HYP_STUB_SECTION
mode	.req	r4
tmp	.req	r7
	// Runs on every processor at entry: only ARMv4 instructions until the
	// mode says that the virtualization extensions are there.
	mrs	mode, cpsr
	and	mode, mode, #PSR_MODE_MASK
	cmp	mode, #PSR_MODE_HYP
	movne	pc, lr

	.arch	armv7-a
	.arch_extension virt
	adr	tmp, hyp_vector_table
	mcr	HVBAR(tmp)

	mov	tmp, #HYP_NO_TRAPS
	mcr	HCR(tmp)
	mcr	HCPTR(tmp)
	mcr	HSTR(tmp)
	mov	tmp, #HSCTLR_STUB
	mcr	HSCTLR(tmp)

	// Keep the counters given to the lower levels, drop every debug trap.
	mrc	HDCR(tmp)
	and	tmp, tmp, #HDCR_HPMN_MASK
	mcr	HDCR(tmp)

	// Supervisor mode gets barrier instructions, IT and SETEND, and no
	// write-implies-execute-never while it runs with the MMU on.
	mrc	SCTLR(tmp)
	orr	tmp, tmp, #SCTLR_CP15BEN
	bic	tmp, tmp, #(SCTLR_ITD | SCTLR_SED)
	bic	tmp, tmp, #(SCTLR_WXN | SCTLR_UWXN)
	mcr	SCTLR(tmp)

	// The lower levels read the real identity, not a hypervisor's.
	mrc	MIDR(tmp)
	mcr	VPIDR(tmp)
	mrc	MPIDR(tmp)
	mcr	VMPIDR(tmp)

	// GIC system registers: let the lower levels use them, and switch off
	// the virtual CPU interface, but only where enabling took effect
	// (ICH_HCR is not accessible otherwise).
	mrc	ID_PFR1(tmp)
	tst	tmp, #ID_PFR1_GIC_MASK
	beq	1f
	mrc	ICC_HSRE(tmp)
	orr	tmp, tmp, #(ICC_HSRE_SRE | ICC_HSRE_ENABLE)
	mcr	ICC_HSRE(tmp)
	isb
	mrc	ICC_HSRE(tmp)
	tst	tmp, #ICC_HSRE_SRE
	movne	tmp, #ICH_HCR_STUB
	mcrne	ICH_HCR(tmp)

	// The new HYP and PL1 state holds before the caller goes on.
1:	isb
	.arch	armv4
	mov	pc, lr
	.unreq	mode
	.unreq	tmp
endfunc hyp_stub_setup

// In: r0 = address of a 32-byte-aligned HYP vector table.
// Out: r0 = 0, r1 = the address.  Changes: r0, r1.
// Called in supervisor mode once hyp_stub_setup has run in HYP mode. Made in
// HYP mode with kernel_entry_hyp_vectors installed, the call does not return.
func hyp_set_vector_base, HYP_STUB_SECTION
	mov	r1, r0
	mov	r0, #HYP_CALL_SET_VECTORS
	.arch	armv7-a
	.arch_extension virt
	hvc	#0
	.arch	armv4
	mov	pc, lr
endfunc hyp_set_vector_base

// In: r0 = address to continue at in HYP mode.  Does not return.
// r0 = HYP_CALL_JUMP and r1 = the address when it gets there.
func hyp_jump_to, HYP_STUB_SECTION
	mov	r1, r0
	mov	r0, #HYP_CALL_JUMP
	.arch	armv7-a
	.arch_extension virt
	hvc	#0
	.arch	armv4
1:	b	1b				// only if no stub answered
endfunc hyp_jump_to

// Reached in HYP mode through the trap slot of hyp_vector_table, from a
// hypervisor call in supervisor mode. In: r0 = function, r1 = argument.
// Out: r0 = result (HYP_CALL_JUMP: does not return).  Changes: r0 only; the
// exception return restores the caller's flags.
func hyp_call_handler, HYP_STUB_SECTION
	.arch	armv7-a
	.arch_extension virt
	cmp	r0, #HYP_CALL_SET_VECTORS
	beq	1f
	cmp	r0, #HYP_CALL_JUMP
	bxeq	r1
	ldr	r0, hyp_call_error_word
	eret
1:	mcr	HVBAR(r1)
	mov	r0, #0
	eret
	.arch	armv4
endfunc hyp_call_handler

// Every slot spins except the hypervisor trap, so any other exception taken
// to HYP mode (a hypervisor call made in HYP mode itself included) stops in
// its own slot.
	.section HYP_STUB_SECTION, "ax", %progbits
	align32_nops
func hyp_vector_table, HYP_STUB_SECTION
	b	.				// reserved
	b	.				// undefined instruction
	b	.				// hypervisor call in HYP mode
	b	.				// prefetch abort
	b	.				// data abort
	.if	. - hyp_vector_table - HYP_VECTOR_TRAP
	.error	"the trap slot is out of place"
	.endif
	b	hyp_call_handler		// hypervisor trap
	b	.				// IRQ
	b	.				// FIQ
endfunc hyp_vector_table
	.if	. - hyp_vector_table - HYP_VECTOR_TABLE_SIZE
	.error	"a HYP vector table has eight slots"
	.endif
	.type	hyp_call_error_word, %object
hyp_call_error_word:
	.long	HYP_CALL_ERROR
	.size	hyp_call_error_word, 4
