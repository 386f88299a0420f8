// HYP-mode stub (entry in HYP mode is not handled yet: the stub only returns).
#include "asm_macros.h"
#include "boot_layout.h"
#include "hyp.h"

	.syntax	unified
	.arm

// Changes r4 and r7 only.
func hyp_stub_setup
	mrs	r4, cpsr
	and	r4, r4, #PSR_MODE_MASK
	mov	pc, lr
endfunc hyp_stub_setup

// r0 = address of a 32-byte-aligned HYP vector table. Changes r0 and r1 only.
func hyp_set_vector_base
	mov	r1, r0
	mov	r0, #HYP_CALL_SET_VECTORS
	.arch	armv7-a
	.arch_extension virt
	hvc	#0
	.arch	armv4
	mov	pc, lr
endfunc hyp_set_vector_base

	.section .text.hyp_vector_table, "ax", %progbits
	align32_nops
	.global	hyp_vector_table
hyp_vector_table:
	.rept	8
	b	.
	.endr
	.long	HYP_CALL_ERROR
