// uefi_handoff_entry: the boot wrapper's second entry, called once by the
// UEFI stub after boot services have ended, with r0 = kernel_image_address
// (kernel_base + 0x8000, bit 0 clear), r1 = the device tree the kernel gets
// and r2 = its total size. The image runs where the firmware loaded it and
// the stub chose the kernel's place, so the RAM-base choice, the test for
// postponing the caches and the relocation of boot_entry are skipped: this
// settles the mode and the MMU state the firmware left, cleans the caches
// over the code that runs while they go off and over the tree, and joins
// boot_entry at boot_got_step, which decompresses the kernel and enters it.
// Never returns.
//
// Register roles (the head code's):
//   r4  kernel_image_address; bit 0 set = the boot wrapper turns the caches
//       on itself (the firmware had the MMU off)
//   r5  the kernel address while hyp_stub_setup runs (it changes r4 and
//       r7); 0 at the join
//   r6  the tree's size, until its clean (both called routines keep r6)
//   r7  machine type: none on this road
//   r8  the device tree
//
// Mode record: boot_got_step enters the kernel in HYP mode when it runs in
// HYP mode, or when it runs in a mode with an SPSR whose mode field is HYP.
// User and System mode have no SPSR (accessing it there is UNPREDICTABLE),
// so in them nothing touches SPSR and the current mode alone decides.
//
// State at the branch to boot_got_step, by the mode the firmware left:
//   HYP, HYP MMU on   HYP mode with the firmware's masks; HSCTLR.TE clear
//                     (HYP exceptions taken in ARM state), HVBAR =
//                     kernel_entry_hyp_vectors, the firmware's HYP
//                     translation and caches still on; SPSR_hyp = the CPSR
//                     at entry; r4 bit 0 clear
//   HYP, HYP MMU off  supervisor mode, IRQ, FIQ and asynchronous aborts
//                     masked; the HYP stub installed (HYP MMU and caches
//                     off, no traps); SPSR_svc = HYP (mode field 0x1A only);
//                     r4 bit 0 set
//   any other mode    that mode with the firmware's masks; SPSR = the CPSR
//                     at entry where the mode has one; the MMU and caches as
//                     the firmware left them, r4 bit 0 set when the MMU was
//                     off
//   always            r4 = kernel_image_address (| flag), r5 = 0,
//                     r7 = 0xFFFFFFFF, r8 = the tree, sp = the stack top;
//                     the stretch from cpu_cache_op_dispatch to the end of
//                     this entry cleaned out of the data cache, and the tree
//                     too unless bit 0 of r4 is set (then the caches were
//                     off); the instruction cache invalidated; r0-r3, r6,
//                     r9-r12 and lr hold nothing of use
#include "asm_macros.h"
#include "boot_layout.h"
#include "hyp.h"

	.syntax	unified
	.arm

kernel_address	.req	r4
held_address	.req	r5
tree_size	.req	r6
machine_type	.req	r7
device_tree	.req	r8

// Offsets of the position words (the pool at the end of the entry).
	.equ	HW_STRETCH_START, 0
	.equ	HW_STRETCH_END, 4
	.equ	HW_STACK_TOP, 8
	.equ	HW_KERNEL_ENTRY_VECTORS, 12

// In: r0 = kernel_image_address, r1 = device tree, r2 = its size; the MMU,
// caches, mode and masks as the firmware left them. Does not return.
func uefi_handoff_entry, .text.uefi_handoff
	.arch	armv7-a
	.arch_extension virt
	mov	kernel_address, r0
	mov	device_tree, r1
	mov	tree_size, r2

	// The code that runs while the caches go off must be in memory, not
	// only in a data cache that is about to be switched off.
	adr	r3, handoff_words
	ldr	r0, [r3, #HW_STRETCH_START]
	add	r0, r3, r0
	ldr	r1, [r3, #HW_STRETCH_END]
	add	r1, r3, r1
	bl	sync_caches_for_range		// keeps r4-r8

	// The mode record, where the mode has an SPSR to hold it.
	mrs	r0, cpsr
	and	r1, r0, #PSR_MODE_MASK
	cmp	r1, #PSR_MODE_USR
	cmpne	r1, #PSR_MODE_SYS
	msrne	spsr_cxsf, r0

	cmp	r1, #PSR_MODE_HYP
	bne	3f
	mrc	HSCTLR(r2)
	tst	r2, #SCTLR_M
	beq	2f

	// HYP mode under the firmware's HYP MMU: stay in HYP mode with its
	// translation and caches. HYP exceptions are taken in ARM state (the
	// kernel-entry vectors are ARM code) and go to those vectors; the isb
	// makes both hold before the next exception can be taken.
	bic	r2, r2, #SCTLR_TE
	mcr	HSCTLR(r2)
	adr	r3, handoff_words
	ldr	r0, [r3, #HW_KERNEL_ENTRY_VECTORS]
	add	r0, r3, r0
	mcr	HVBAR(r0)
	isb
	b	5f

	// HYP mode with the HYP MMU off: install the stub and do the work in
	// supervisor mode, masked, as boot_entry does; the record says HYP.
2:	mov	held_address, kernel_address
	bl	hyp_stub_setup			// changes r4 and r7 only
	mov	kernel_address, held_address
	mrs	r0, cpsr
	bic	r0, r0, #PSR_MODE_MASK
	orr	r0, r0, #(PSR_MODE_SVC | PSR_I_BIT | PSR_F_BIT)
	orr	r0, r0, #PSR_A_BIT
	adr	r1, 4f
	msr	spsr_cxsf, r0			// SPSR_hyp: HYP mode's own SPSR
	msr	elr_hyp, r1
	eret
4:	mov	r0, #PSR_MODE_HYP
	msr	spsr_cxsf, r0			// SPSR_svc: enter the kernel in HYP mode
	orr	kernel_address, kernel_address, #CACHES_NOT_ON_FLAG
	b	5f

	// Any other mode: keep it and its masks; with the MMU off the boot
	// wrapper turns the caches on itself before decompressing.
3:	mrc	SCTLR(r2)
	tst	r2, #SCTLR_M
	orreq	kernel_address, kernel_address, #CACHES_NOT_ON_FLAG

	// The tree as the kernel will read it, with the caches off.
5:	mov	r0, device_tree
	add	r1, device_tree, tree_size
	bl	sync_caches_for_range		// nothing to clean while bit 0 is set

	adr	r3, handoff_words
	ldr	r0, [r3, #HW_STACK_TOP]
	add	sp, r3, r0
	mov	held_address, #0
	mov	machine_type, #MACHINE_TYPE_NONE
	b	boot_got_step
	.arch	armv4

// Distances from handoff_words itself, read relative to the pc, so that they
// hold wherever the firmware loaded the image.
	.balign	4
handoff_words:
	.long	cpu_cache_op_dispatch - handoff_words
	.long	uefi_handoff_end - handoff_words
	.long	stack_top - handoff_words
	.long	kernel_entry_hyp_vectors - handoff_words
	.if	. - handoff_words - HW_KERNEL_ENTRY_VECTORS - 4
	.error	"hand-off word offsets are out of step with the pool"
	.endif
	.global	uefi_handoff_end
uefi_handoff_end:
endfunc uefi_handoff_entry

	.unreq	kernel_address
	.unreq	held_address
	.unreq	tree_size
	.unreq	machine_type
	.unreq	device_tree
