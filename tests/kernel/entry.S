// Test kernel entry: keep what the boot wrapper handed over (r0-r2, CPSR and
// the address we run at), set up a stack inside our own image, report.
	.syntax	unified
	.arm
	.section .text.entry, "ax", %progbits
	.global	_start
	.type	_start, %function
_start:
	mov	r4, r0
	mov	r5, r1
	mov	r6, r2
	mrs	r7, cpsr
	adr	r8, _start			// the address we run at
	ldr	r0, .Lstack
.Lpc:	add	sp, pc, r0
	mov	r0, r4
	mov	r1, r5
	mov	r2, r6
	mov	r3, r7
	str	r8, [sp, #-8]!
	bl	kernel_main
1:	b	1b
	.balign	4
.Lstack:
	.long	kernel_stack_top - (.Lpc + 8)
	.size	_start, . - _start
