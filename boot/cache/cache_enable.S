// Enable routines of cpu_cache_op_table: caches on, with a flat section map
// (MMU cores) or one protection-unit region over all memory (MPU cores).
//
// Entered from a table slot with r4 = kernel_image_address (bit 0 clear),
// lr = the operation's caller, r9 = MIDR. Each keeps r4, r5, r7, r8, sp,
// SPSR, the mode and the masks, uses no stack and no data, and returns to
// the caller; it may change r0-r3, r6, r9-r12, lr and the flags. Only the MMU
// routines write memory: the 16 KiB translation table below the kernel.
#include "asm_macros.h"
#include "boot_layout.h"
#include "cache_ops.h"
#include "cp15.h"

	.syntax	unified
	.arm

// ARMv4/v5 MMU cores (and the rest of mmu_enable_v6): flat map with
// SECTION_CACHED_V4, then I, round-robin, bits 4 and 5 on, and M, C, W in
// mmu_switch_on_tail. Changes r0-r3, r6, r9, r10, r12, lr.
func mmu_enable_v4
	mov	r12, lr
	mov	r6, #SECTION_CACHED_V4
	bl	build_flat_section_map		// r3 = the table
	mov	r0, #0
	mcr	DRAIN_WRITE_BUFFER(r0)
	mcr	INVALIDATE_TLBS(r0)
	mrc	SCTLR(r0)
	orr	r0, r0, #(SCTLR_I | SCTLR_RR)
	orr	r0, r0, #(SCTLR_P | SCTLR_D)
	bl	mmu_switch_on_tail
	mov	r0, #0
	mcr	INVALIDATE_TLBS(r0)
	mov	pc, r12
endfunc mmu_enable_v4

// ARMv6 (ARM1136): no alignment faults, the ARMv6 unaligned-access model,
// then as mmu_enable_v4. Changes what mmu_enable_v4 changes.
func mmu_enable_v6
	mrc	SCTLR(r0)
	bic	r0, r0, #SCTLR_A
	orr	r0, r0, #SCTLR_U
	mcr	SCTLR(r0)
	b	mmu_enable_v4
endfunc mmu_enable_v6

// Faraday FA526: like mmu_enable_v4, but both caches invalidated before the
// switch and only the instruction-cache bit added to M, C, W.
// Changes r0-r3, r6, r9, r10, r12, lr.
func mmu_enable_faraday
	mov	r12, lr
	mov	r6, #SECTION_CACHED_V4
	bl	build_flat_section_map		// r3 = the table
	mov	r0, #0
	mcr	INVALIDATE_ID_CACHES(r0)
	mcr	DRAIN_WRITE_BUFFER(r0)
	mcr	INVALIDATE_TLBS(r0)
	mrc	SCTLR(r0)
	orr	r0, r0, #SCTLR_I
	bl	mmu_switch_on_tail
	mov	r0, #0
	mcr	INVALIDATE_TLBS(r0)
	mov	pc, r12
endfunc mmu_enable_faraday

// ARMv7 and the other cores of the CPUID scheme. With a VMSA: flat map with
// SECTION_CACHED_V7 (outside the window strongly ordered, execute-never),
// short descriptors through TTBR0 only, domain 0 client. Without one the MMU
// stays off and only the caches go on. TEX remap and alignment faults off,
// unaligned access on, CP15 barriers on. Changes r0-r3, r6, r9-r12, lr.
func mmu_enable_v7
	mrc	SCTLR(r0)
	tst	r0, #SCTLR_CP15BEN
	bne	1f
	orr	r0, r0, #SCTLR_CP15BEN
	mcr	SCTLR(r0)
	.arch	armv7-a
	isb					// the CP15 one is not allowed yet
	.arch	armv4
1:	mov	r12, lr
	mrc	ID_MMFR0(r11)
	ands	r11, r11, #ID_MMFR0_VMSA_MASK	// r11 != 0: VMSA
	movne	r6, #SECTION_CACHED_V7
	blne	build_flat_section_map		// r3 = the table
	mov	r0, #0
	mcr	DSB_CP15(r0)
	cmp	r11, #0
	mcrne	INVALIDATE_TLBS(r0)

	mrc	SCTLR(r0)
	bic	r0, r0, #SCTLR_TRE
	orr	r0, r0, #(SCTLR_I | SCTLR_RR)
	orr	r0, r0, #(SCTLR_C | SCTLR_W | SCTLR_P | SCTLR_CP15BEN)
	bic	r0, r0, #SCTLR_A
	orr	r0, r0, #SCTLR_U
	beq	2f				// no VMSA: caches only
	orr	r0, r0, #SCTLR_M
	mrc	TTBCR(r1)
	bic	r1, r1, #TTBCR_EAE
	bic	r1, r1, #(TTBCR_PD0 | TTBCR_N_MASK)
	mcr	TTBR0(r3)
	mov	r2, #DACR_D0_CLIENT_OTHERS_MANAGER
	mcr	DACR(r2)
	mcr	TTBCR(r1)

2:	mov	r1, #0
	mcr	ISB_CP15(r1)
	mcr	SCTLR(r0)
	mrc	SCTLR(r0)
	mcr	ISB_CP15(r1)
	mov	pc, r12
endfunc mmu_enable_v7

// ARMv4 protection unit (ARM940T/946E-S): region 7 = all 4 GiB, cacheable,
// bufferable, full access, for data and instructions; caches invalidated
// around the switch; unit, data cache, write buffer, bit 5 and instruction
// cache on. Changes r0.
func mpu_enable_v4
	mov	r0, #PU_REGION_4G_ENABLED
	mcr	PU_REGION7_DATA(r0)
	mcr	PU_REGION7_INSN(r0)
	mov	r0, #PU_REGION7_BIT
	mcr	PU_DATA_CACHEABLE(r0)
	mcr	PU_INSN_CACHEABLE(r0)
	mcr	PU_BUFFERABLE(r0)
	mov	r0, #PU_REGION7_FULL_ACCESS
	mcr	PU_INSN_ACCESS(r0)
	mcr	PU_DATA_ACCESS(r0)
	mov	r0, #0
	mcr	DRAIN_WRITE_BUFFER(r0)
	mcr	INVALIDATE_ICACHE(r0)
	mcr	INVALIDATE_DCACHE(r0)
	mrc	SCTLR(r0)
	orr	r0, r0, #(SCTLR_M | SCTLR_C | SCTLR_W | SCTLR_D)
	orr	r0, r0, #SCTLR_I
	mcr	SCTLR(r0)
	mov	r0, #0
	mcr	INVALIDATE_ICACHE(r0)
	mcr	INVALIDATE_DCACHE(r0)
	mov	pc, lr
endfunc mpu_enable_v4

// ARMv3 protection unit (ARM740T, one unified cache): region 7 = all 4 GiB,
// cacheable, bufferable, full access; cache invalidated around the switch;
// unit, cache and write buffer on. Changes r0.
func mpu_enable_v3
	mov	r0, #PU_REGION_4G_ENABLED
	mcr	PU_REGION7_DATA(r0)
	mov	r0, #PU_REGION7_BIT
	mcr	PU_DATA_CACHEABLE(r0)
	mcr	PU_BUFFERABLE(r0)
	mov	r0, #PU_REGION7_FULL_ACCESS
	mcr	PU_DATA_ACCESS(r0)
	mov	r0, #0
	mcr	INVALIDATE_CACHE_V3(r0)
	mrc	SCTLR(r0)
	orr	r0, r0, #(SCTLR_M | SCTLR_C | SCTLR_W)
	mcr	SCTLR(r0)
	mov	r0, #0
	mcr	INVALIDATE_CACHE_V3(r0)
	mov	pc, lr
endfunc mpu_enable_v3

// In: r0 = the control value built so far, r3 = the table's base, lr = where
// to return. Adds M, C and W, loads TTBR0 and the domains (all manager), and
// switches the MMU on. The write, the read-back and the return (which waits
// for the read-back: lr minus the value shifted out entirely) begin on a
// 32-byte boundary, so that they are fetched together while the translation
// changes under them. Keeps r2-r12, sp; changes r0, r1.
func mmu_switch_on_tail
	orr	r0, r0, #(SCTLR_M | SCTLR_C | SCTLR_W)
	mcr	TTBR0(r3)
	mov	r1, #DACR_ALL_MANAGER
	mcr	DACR(r1)
	.balignl 32, BOOT_NOP_WORD		// mov r0, r0: a no-op on every core
	mcr	SCTLR(r0)
	mrc	SCTLR(r0)
	sub	pc, lr, r0, lsr #32
endfunc mmu_switch_on_tail
