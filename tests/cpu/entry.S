// Assembly half of the cache-operation test program: the entry, and a caller
// that runs one routine with chosen values in r0, r1, r4-r8, sp and SPSR and
// records what the routine left there. Position independent: QEMU loads the
// raw program wherever a machine's RAM is.
#include "asm_macros.h"
#include "contract_test.h"

	.syntax	unified
	.arm

// Entered by QEMU's loader in supervisor mode, IRQ and FIQ masked. As in the
// image, the flat map keeps the code's first two megabytes cacheable and
// executable from boot_entry on: here that is the program's start.
func _start, .text.entry
	.global	boot_entry
boot_entry:
	adr	r0, _start			// the run address
	ldr	r1, 1f
2:	add	sp, pc, r1
	bl	contract_main			// does not return
3:	b	3b
1:	.long	contract_stack_top - (2b + 8)
endfunc _start

// In: r0 = routine, r1 = ContractRegs. Loads r0, r1, r4-r8, sp and SPSR from
// the block, calls the routine with lr = the way back, stores r0-r8, sp, SPSR
// and CPSR as the routine left them. The routine may use no stack: sp is
// whatever the block says. Keeps r4-r11 and sp (AAPCS).
func contract_call
	push	{r4-r11, lr}
	ldr	r12, 1f
2:	add	r12, pc, r12
	str	sp, [r12]
	str	r1, [r12, #4]
	mov	r12, r0
	ldr	r0, [r1, #CT_IN_SPSR]
	msr	spsr_cxsf, r0
	ldr	sp, [r1, #CT_IN_SP]
	add	r0, r1, #CT_IN_R4
	ldmia	r0, {r4-r8}
	ldr	r0, [r1, #CT_IN_R0]
	ldr	r1, [r1, #CT_IN_R1]
	mov	lr, pc
	mov	pc, r12
	ldr	r12, 3f
4:	add	r12, pc, r12
	ldr	r12, [r12, #4]
	add	r12, r12, #CT_OUT_R0
	stmia	r12, {r0-r8}
	str	sp, [r12, #(CT_OUT_SP - CT_OUT_R0)]
	mrs	r0, spsr
	str	r0, [r12, #(CT_OUT_SPSR - CT_OUT_R0)]
	mrs	r0, cpsr
	str	r0, [r12, #(CT_OUT_CPSR - CT_OUT_R0)]
	ldr	r12, 6f
5:	add	r12, pc, r12
	ldr	sp, [r12]
	pop	{r4-r11, pc}
1:	.long	contract_saved - (2b + 8)
3:	.long	contract_saved - (4b + 8)
6:	.long	contract_saved - (5b + 8)
endfunc contract_call

// A call that does nothing: in an execution trace it separates the steps.
func contract_mark
	mov	pc, lr
endfunc contract_mark

	.section .bss.contract_saved, "aw", %nobits
	.balign	4
contract_saved:
	.space	8				// sp, ContractRegs
