// Assembly half of the hand-off test program: the entry, in HYP mode or in
// supervisor mode as QEMU starts an ELF kernel, and the switch to System
// mode. Built for ARMv7 with the virtualization extensions.
#include "asm_macros.h"
#include "boot_layout.h"

	.syntax	unified
	.arm

func _start, .text.entry
	ldr	sp, =handoff_stack_top
	bl	handoff_test_main		// does not return
1:	b	1b
endfunc _start

// In supervisor mode. Out: back at the caller in System mode with the same
// masks and the same stack. Changes r0-r2. System mode has its own lr, so the
// return address travels in r2.
func enter_system_mode
	mov	r1, sp
	mov	r2, lr
	mrs	r0, cpsr
	bic	r0, r0, #PSR_MODE_MASK
	orr	r0, r0, #PSR_MODE_SYS
	msr	cpsr_c, r0
	mov	sp, r1
	mov	pc, r2
endfunc enter_system_mode

// Writes HYP into the current mode's SPSR: a mode record that the boot
// wrapper must overwrite (supervisor mode) or neither trust nor need (System
// mode, which architecturally has no SPSR; QEMU keeps the one it shares with
// user mode). A wrong reading shows as a kernel entered through a hypervisor
// call on a machine without HYP mode. Changes r0.
func plant_hyp_mode_record
	mov	r0, #PSR_MODE_HYP
	msr	spsr_cxsf, r0
	mov	pc, lr
endfunc plant_hyp_mode_record
