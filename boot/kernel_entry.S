// Kernel entry, shared by both roads: r0 = 0, r1 = machine type (r7),
// r2 = device tree (r8), jump to kernel_image_address (r4). The MMU or
// protection unit and the data cache are already off (cache_disable); in HYP
// mode the HYP MMU and data cache are off too when the kernel starts.
// Everything lies in .text.kernel_entry, which the linker keeps inside the
// stretch that the UEFI hand-off cleans out of the caches.
#include "asm_macros.h"
#include "boot_layout.h"
#include "hyp.h"

	.syntax	unified
	.arm

#define KERNEL_ENTRY_SECTION .text.kernel_entry

// HYP vectors used only to enter the kernel in HYP mode: a hypervisor call
// from supervisor mode lands on the trap slot (HYP MMU already off), one made
// in HYP mode itself (UEFI road, firmware's HYP MMU on) on the HVC slot.
// Everything else spins.
	.section KERNEL_ENTRY_SECTION, "ax", %progbits
	align32_nops
func kernel_entry_hyp_vectors, KERNEL_ENTRY_SECTION
	b	.				// reserved
	b	.				// undefined instruction
	.if	. - kernel_entry_hyp_vectors - HYP_VECTOR_HVC_IN_HYP
	.error	"the HVC slot is out of place"
	.endif
	b	hyp_mmu_off_and_branch_to_kernel // hypervisor call in HYP mode
	b	.				// prefetch abort
	b	.				// data abort
	.if	. - kernel_entry_hyp_vectors - HYP_VECTOR_TRAP
	.error	"the trap slot is out of place"
	.endif
	b	branch_to_kernel		// hypervisor trap from supervisor mode
	b	.				// IRQ
	b	.				// FIQ
endfunc kernel_entry_hyp_vectors
	.if	. - kernel_entry_hyp_vectors - HYP_VECTOR_TABLE_SIZE
	.error	"a HYP vector table has eight slots"
	.endif

// In HYP mode. In: r4, r7, r8 as for branch_to_kernel.  Does not return.
// Turns the HYP MMU and data cache off (the instruction cache stays as it
// is) and enters the kernel; the isb makes the kernel's first fetch see the
// MMU off. Changes r0 before branch_to_kernel sets it.
func hyp_mmu_off_and_branch_to_kernel, KERNEL_ENTRY_SECTION
	.arch	armv7-a
	.arch_extension virt
	mrc	HSCTLR(r0)
	bic	r0, r0, #(SCTLR_M | SCTLR_C)
	mcr	HSCTLR(r0)
	isb
	.arch	armv4
	// falls through
endfunc hyp_mmu_off_and_branch_to_kernel

// In: r4 = kernel_image_address, r7 = machine type, r8 = device tree.
// Does not return: the kernel starts with r0 = 0, r1 = r7, r2 = r8, in the
// mode this is reached in.
func branch_to_kernel, KERNEL_ENTRY_SECTION
	mov	r0, #0
	mov	r1, r7
	mov	r2, r8
	mov	pc, r4
endfunc branch_to_kernel
