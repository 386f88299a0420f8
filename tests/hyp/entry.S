// Assembly half of the HYP stub test program: entry in HYP mode, the mode
// changes, a caller that loads chosen values into r0-r12 and records what a
// routine left there, and the HYP-mode landing places. Built for ARMv7 with
// the virtualization extensions; linked with boot/hyp_stub.S and
// boot/kernel_entry.S as the image has them.
#include "asm_macros.h"
#include "boot_layout.h"
#include "hyp.h"
#include "hyp_test.h"

	.syntax	unified
	.arm

// QEMU enters here in HYP mode (virt, virtualization=on, ELF kernel).
func _start, .text.entry
	ldr	sp, =hyp_stack_top
	bl	hyp_test_main			// does not return
1:	b	1b
endfunc _start

// In HYP mode. Out: back at the caller in supervisor mode, IRQ, FIQ and
// asynchronous aborts masked, on the same stack. HYP mode gets a stack of its
// own for the HYP-mode code that runs later. Changes r0-r3.
// HYP mode has no lr of its own (it uses the user-mode one), so the return
// address travels in r2.
func leave_hyp_for_svc
	mrs	r0, cpsr
	bic	r0, r0, #PSR_MODE_MASK
	orr	r0, r0, #(PSR_MODE_SVC | PSR_I_BIT | PSR_F_BIT)
	orr	r0, r0, #PSR_A_BIT
	msr	spsr_cxsf, r0
	adr	r0, 1f
	msr	elr_hyp, r0
	mov	r1, sp
	mov	r2, lr
	ldr	sp, =hyp_late_stack_top
	eret
1:	mov	sp, r1
	mov	pc, r2
endfunc leave_hyp_for_svc

// In: r0 = CallRecord, r1 = mode to make the call in (0: the current one).
// Loads r0-r12 from record.in, calls record.target (which returns with
// mov pc, lr), stores r0-r12 in record.out and sp before and after the call.
// Keeps r4-r11 and sp (AAPCS).
func run_with_registers
	push	{r4-r11, lr}
	mrs	r4, cpsr
	mov	r5, sp
	cmp	r1, #0
	bicne	r6, r4, #PSR_MODE_MASK
	orrne	r6, r6, r1
	msrne	cpsr_c, r6
	movne	sp, r5				// the new mode runs on the same stack
	push	{r0, r1, r4}			// record, mode asked for, caller's CPSR
	ldr	r1, [r0, #REC_TARGET]
	push	{r1}
	str	sp, [r0, #REC_SP_IN]
	adr	lr, 1f
	add	r0, r0, #REC_IN
	ldm	r0, {r0-r12}
	ldr	pc, [sp]

1:	push	{r0-r12}
	ldr	r0, [sp, #(REC_REGISTERS * 4 + 4)]	// the record
	add	r1, sp, #(REC_REGISTERS * 4)
	str	r1, [r0, #REC_SP_OUT]
	add	r0, r0, #REC_OUT
	mov	r2, #REC_REGISTERS
2:	ldr	r3, [sp], #4
	str	r3, [r0], #4
	subs	r2, r2, #1
	bne	2b
	add	sp, sp, #4			// the target
	pop	{r0, r1, r4}
	cmp	r1, #0
	msrne	cpsr_c, r4			// back to the caller's mode and stack
	pop	{r4-r11, pc}
endfunc run_with_registers

// A bare hypervisor call: r0, r1 as the caller gave them; returns what the
// HYP vectors leave in r0-r12.
func raw_hvc
	hvc	#0
	mov	pc, lr
endfunc raw_hvc

// In HYP mode, reached by HYP_CALL_JUMP: records r0-r12 and the CPSR in
// landing_record and counts the visit, then goes back to the caller of the
// hypervisor call (ELR_hyp and SPSR_hyp still point there) with r0-r12 as
// they arrived. Changes nothing of the caller's.
func hyp_landing
	push	{r0-r12}
	ldr	r0, =landing_record
	mov	r1, sp
	mov	r2, #REC_REGISTERS
1:	ldr	r3, [r1], #4
	str	r3, [r0], #4
	subs	r2, r2, #1
	bne	1b
	mrs	r3, cpsr
	str	r3, [r0]			// LANDING_CPSR
	ldr	r3, [r0, #(LANDING_HITS - LANDING_CPSR)]
	add	r3, r3, #1
	str	r3, [r0, #(LANDING_HITS - LANDING_CPSR)]
	pop	{r0-r12}
	eret
endfunc hyp_landing

// A HYP vector table of the test's own: every hypervisor call it takes from
// supervisor mode returns TEST_VECTORS_MARK and makes r1 the vector base.
	.section .text.test_hyp_vectors, "ax", %progbits
	align32_nops
func test_hyp_vectors, .text.test_hyp_vectors
	.rept	HYP_VECTOR_TRAP / 4
	b	.
	.endr
	b	test_vectors_trap
	b	.
	b	.
endfunc test_hyp_vectors

func test_vectors_trap, .text.test_hyp_vectors
	ldr	r0, =TEST_VECTORS_MARK
	mcr	HVBAR(r1)
	eret
endfunc test_vectors_trap

// In HYP mode, reached by hyp_jump_to: r0, r1 as the call left them.
// Continues in hyp_phase2_main(r0, r1, cpsr) on a fresh HYP stack.
func hyp_phase2_entry
	mrs	r2, cpsr
	ldr	sp, =hyp_late_stack_top
	bl	hyp_phase2_main			// does not return
1:	b	1b
endfunc hyp_phase2_entry

// In HYP mode. In: r0 = "kernel" address, r1 = machine type, r2 = device
// tree. Installs kernel_entry_hyp_vectors and makes a hypervisor call in HYP
// mode itself, as the UEFI road does with the firmware's HYP MMU on.
// Does not return.
func hvc_into_kernel_entry
	mov	r4, r0
	mov	r7, r1
	mov	r8, r2
	ldr	r0, =kernel_entry_hyp_vectors
	mcr	HVBAR(r0)
	isb
	mov	r0, #0x5A			// branch_to_kernel must replace it
	hvc	#0
1:	b	1b
endfunc hvc_into_kernel_entry

// The "kernel" for that call: keeps r0-r2 and the CPSR it was entered with
// and goes on in kernel_landing_main(r0, r1, r2, cpsr).
func test_kernel_landing
	mrs	r3, cpsr
	ldr	sp, =hyp_late_stack_top
	bl	kernel_landing_main		// does not return
1:	b	1b
endfunc test_kernel_landing
