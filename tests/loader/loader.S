// A test boot loader: placed in RAM by QEMU's generic loader, which starts the
// processor here. It switches to the requested mode and enters the image with
// the requested registers. tests/qemu/qemu_boot.py fills the parameter block.
// Everything is loaded before the switch, into r0-r3 (r8-r12 are banked in
// FIQ mode).
	.syntax	unified
	.arm
	.section .text, "ax", %progbits
	.global	_start
_start:
	adr	r12, params
	ldr	r4, [r12, #16]			// mode, with the mask bits to set
	ldr	r0, [r12, #12]
	ldr	r1, [r12, #4]
	ldr	r2, [r12, #8]
	ldr	r3, [r12]			// image address
	cmp	r4, #0
	beq	1f				// 0: stay in the reset mode
	mrs	r5, cpsr
	bic	r5, r5, #0xFF
	orr	r5, r5, r4
	msr	cpsr_c, r5
1:	mov	pc, r3
	.balign	4
params:
	.long	0				// image address
	.long	0				// r1
	.long	0				// r2
	.long	0				// r0
	.long	0				// mode
