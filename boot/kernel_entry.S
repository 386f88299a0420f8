// Kernel entry, shared by both roads: r0 = 0, r1 = machine type (r7),
// r2 = device tree (r8), jump to kernel_image_address (r4). The MMU or
// protection unit and the data cache are already off (cache_disable).
#include "asm_macros.h"
#include "boot_layout.h"
#include "hyp.h"

	.syntax	unified
	.arm
	.section .text.kernel_entry, "ax", %progbits

// HYP vectors used only to enter the kernel in HYP mode: a hypervisor call
// from supervisor mode lands on the trap slot, one made in HYP mode itself
// (UEFI road, firmware's HYP MMU on) on the HVC slot. Everything else spins.
	align32_nops
	.global	kernel_entry_hyp_vectors
	.type	kernel_entry_hyp_vectors, %function
kernel_entry_hyp_vectors:
	b	.				// reserved
	b	.				// undefined instruction
	b	hyp_mmu_off_and_branch_to_kernel	// HVC taken in HYP mode
	b	.				// prefetch abort
	b	.				// data abort
	b	branch_to_kernel		// hypervisor trap from supervisor mode
	b	.				// IRQ
	b	.				// FIQ
	.size	kernel_entry_hyp_vectors, . - kernel_entry_hyp_vectors

	.global	hyp_mmu_off_and_branch_to_kernel
	.type	hyp_mmu_off_and_branch_to_kernel, %function
hyp_mmu_off_and_branch_to_kernel:
	.arch	armv7-a
	.arch_extension virt
	mrc	HSCTLR(r0)
	bic	r0, r0, #(SCTLR_M | SCTLR_C)
	mcr	HSCTLR(r0)
	isb
	.arch	armv4
	.size	hyp_mmu_off_and_branch_to_kernel, . - hyp_mmu_off_and_branch_to_kernel
	// falls through

	.global	branch_to_kernel
	.type	branch_to_kernel, %function
branch_to_kernel:
	mov	r0, #0
	mov	r1, r7
	mov	r2, r8
	mov	pc, r4
	.size	branch_to_kernel, . - branch_to_kernel
