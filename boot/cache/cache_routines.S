// Disable and clean routines of cpu_cache_op_table. They run with the caches
// going off, so they lie in the stretch that the UEFI hand-off cleans first
// (.text.cache_routines, after the table).
//
// The loops carry named labels (cache_clean_v7_line, cache_clean_v4_read,
// mpu_clean_v4_entry) so that an execution trace can count their rounds.
//
// Entered from a table slot with lr = the operation's caller, r9 = MIDR,
// r12 = the row; a clean also with r0 = start, r11 = end (exclusive) and
// r4 bit 0 = caches not on yet (while it is set the data cache holds nothing
// of ours, so data-cache work is skipped). Every routine keeps r4-r8, sp, lr,
// SPSR, the mode and the masks, uses no stack and no data, and returns to lr.
#include "asm_macros.h"
#include "boot_layout.h"
#include "cache_ops.h"
#include "cp15.h"

	.syntax	unified
	.arm

// ---- Disable: MMU or protection unit and data cache off. The instruction
// cache stays as it is (the kernel may start with it on). Changes r0 only.

// ARMv4/v5/v6 MMU cores: M, C and W off; both caches and the TLBs invalidated
// (the data has been cleaned by sync_caches_for_range just before).
func mmu_disable_v4, .text.cache_routines
	mrc	SCTLR(r0)
	bic	r0, r0, #(SCTLR_M | SCTLR_C | SCTLR_W)
	mcr	SCTLR(r0)
	mov	r0, #0
	mcr	INVALIDATE_ID_CACHES(r0)
	mcr	INVALIDATE_TLBS(r0)
	mov	pc, lr
endfunc mmu_disable_v4

// ARMv7 (CPUID scheme): M and C off; TLBs and branch predictor invalidated,
// then the barriers so that the kernel starts with all of it in effect.
func mmu_disable_v7, .text.cache_routines
	mrc	SCTLR(r0)
	bic	r0, r0, #(SCTLR_M | SCTLR_C)
	mcr	SCTLR(r0)
	mov	r0, #0
	mcr	INVALIDATE_TLBS(r0)
	mcr	INVALIDATE_BRANCH_PREDICTOR(r0)
	mcr	DSB_CP15(r0)
	mcr	ISB_CP15(r0)
	mov	pc, lr
endfunc mmu_disable_v7

// ARMv4 protection unit: unit, data cache and write buffer off; write buffer
// drained, both caches invalidated.
func mpu_disable_v4, .text.cache_routines
	mrc	SCTLR(r0)
	bic	r0, r0, #(SCTLR_M | SCTLR_C | SCTLR_W)
	mcr	SCTLR(r0)
	mov	r0, #0
	mcr	DRAIN_WRITE_BUFFER(r0)
	mcr	INVALIDATE_DCACHE(r0)
	mcr	INVALIDATE_ICACHE(r0)
	mov	pc, lr
endfunc mpu_disable_v4

// ARMv3 protection unit: unit, cache and write buffer off; cache invalidated.
func mpu_disable_v3, .text.cache_routines
	mrc	SCTLR(r0)
	bic	r0, r0, #(SCTLR_M | SCTLR_C | SCTLR_W)
	mcr	SCTLR(r0)
	mov	r0, #0
	mcr	INVALIDATE_CACHE_V3(r0)
	mov	pc, lr
endfunc mpu_disable_v3

// ---- Clean: data cache written back and invalidated, instruction cache
// invalidated. May change r0-r3, r9-r12 and the flags.

// ARMv7 (and the ARM11 cores of the CPUID scheme). CP15 barriers enabled
// first; the data cache is cleaned as a whole where the core has whole-cache
// operations, else line by line over [r0, r11), the lines holding the first
// and the last byte included (r11 = 0: up to the top of memory). Runs its
// barriers and the instruction-cache invalidate even while the flag is set.
func cache_clean_v7, .text.cache_routines
	mrc	SCTLR(r10)
	tst	r10, #SCTLR_CP15BEN
	bne	1f
	orr	r10, r10, #SCTLR_CP15BEN
	mcr	SCTLR(r10)
	.arch	armv7-a
	isb					// the CP15 one is not allowed yet
	.arch	armv4
1:	tst	r4, #CACHES_NOT_ON_FLAG
	bne	4f
	mrc	ID_MMFR1(r10)
	tst	r10, #ID_MMFR1_L1_WHOLE_CACHE_MASK
	beq	2f
	mov	r10, #0
	mcr	CLEAN_INV_DCACHE(r10)
	b	4f

2:	mrc	CTR(r10)
	mov	r10, r10, lsr #CTR_V7_DMINLINE_SHIFT
	and	r10, r10, #CTR_V7_DMINLINE_MASK
	mov	r2, #CTR_V7_LINE_UNIT
	mov	r2, r2, lsl r10			// line size
	sub	r3, r2, #1
	bic	r0, r0, r3			// the line holding start
	sub	r11, r11, #1
	bic	r11, r11, r3			// the line holding end - 1
3:	cmp	r0, r11
	bhi	4f
cache_clean_v7_line:
	mcr	CLEAN_INV_DCACHE_LINE(r0)
	adds	r0, r0, r2
	bcc	3b				// stop past the last line of memory

4:	mov	r10, #0
	mcr	DSB_CP15(r10)
	mcr	INVALIDATE_ICACHE(r10)
	mcr	DSB_CP15(r10)
	mcr	ISB_CP15(r10)
	mov	pc, lr
endfunc cache_clean_v7

// ARMv6 (ARM1136): the whole data cache and the unified cache, unless the
// flag is set; the instruction cache and the write buffer in any case.
func cache_clean_v6, .text.cache_routines
	tst	r4, #CACHES_NOT_ON_FLAG
	mov	r0, #0
	mcreq	CLEAN_INV_DCACHE(r0)
	mcr	INVALIDATE_ICACHE(r0)
	mcreq	CLEAN_INV_UNIFIED_CACHE(r0)
	mcr	DRAIN_WRITE_BUFFER(r0)
	mov	pc, lr
endfunc cache_clean_v6

// ARMv5TEJ: test, clean and invalidate until no dirty line is left.
func cache_clean_v5tej, .text.cache_routines
	tst	r4, #CACHES_NOT_ON_FLAG
	movne	pc, lr
1:	mrc	TEST_CLEAN_INV_DCACHE(APSR_nzcv)
	bne	1b				// Z set: the cache is clean
	mov	r0, #0
	mcr	INVALIDATE_ICACHE(r0)
	mcr	DRAIN_WRITE_BUFFER(r0)
	mov	pc, lr
endfunc cache_clean_v5tej

// ARMv4 cores without a clean operation: reading more cacheable memory than
// the data cache holds evicts (and so writes back) every dirty line. The
// memory read starts at this routine's 64-byte boundary: it lies in the
// megabytes that the flat map makes cacheable wherever the image runs, and
// the image with its stack and heap follows it. The size and step come from
// the Cache Type register where the core has one (a core without one reads
// the Main ID there). Then both caches are invalidated and the write buffer
// drained.
func cache_clean_v4, .text.cache_routines
0:	tst	r4, #CACHES_NOT_ON_FLAG
	movne	pc, lr
	mov	r1, #CACHE_V4_CLEAN_SIZE
	mov	r2, #CACHE_V4_CLEAN_STEP
	mrc	CTR(r10)
	cmp	r10, r9
	beq	1f
	mov	r3, r10, lsr #CTR_V4_DSIZE_SHIFT
	and	r3, r3, #CTR_V4_DSIZE_MASK
	mov	r1, #CTR_V4_DSIZE_UNIT
	mov	r1, r1, lsl r3			// data cache size
	tst	r10, #CTR_V4_DM_BIT
	addne	r1, r1, r1, lsr #1		// half as large again
	mov	r3, r10, lsr #CTR_V4_DLEN_SHIFT
	and	r3, r3, #CTR_V4_DLEN_MASK
	mov	r2, #CTR_V4_DLEN_UNIT
	mov	r2, r2, lsl r3			// line length
1:	adr	r0, 0b
	bic	r0, r0, #(CACHE_V4_CLEAN_BASE_ALIGN - 1)
cache_clean_v4_read:
	ldr	r3, [r0], r2
	subs	r1, r1, r2
	bhi	cache_clean_v4_read
	mov	r0, #0
	mcr	INVALIDATE_ICACHE(r0)
	mcr	INVALIDATE_DCACHE(r0)
	mcr	DRAIN_WRITE_BUFFER(r0)
	mov	pc, lr
endfunc cache_clean_v4

// Faraday FA526: whole data cache, instruction cache, write buffer.
func cache_clean_faraday, .text.cache_routines
	tst	r4, #CACHES_NOT_ON_FLAG
	movne	pc, lr
	mov	r0, #0
	mcr	CLEAN_INV_DCACHE(r0)
	mcr	INVALIDATE_ICACHE(r0)
	mcr	DRAIN_WRITE_BUFFER(r0)
	mov	pc, lr
endfunc cache_clean_faraday

// ARMv4 protection unit: every data-cache entry by segment (7 down to 0) and
// index (63 down to 0); then the instruction cache and the write buffer.
func mpu_clean_v4, .text.cache_routines
	tst	r4, #CACHES_NOT_ON_FLAG
	movne	pc, lr
	mov	r1, #(PU_CLEAN_LAST_SEGMENT << PU_CLEAN_SEGMENT_SHIFT)
1:	orr	r3, r1, #(PU_CLEAN_LAST_INDEX << PU_CLEAN_INDEX_SHIFT)
mpu_clean_v4_entry:
	mcr	CLEAN_INV_DCACHE_INDEX(r3)
	subs	r3, r3, #(1 << PU_CLEAN_INDEX_SHIFT)
	bcs	mpu_clean_v4_entry		// index 0 done: borrow
	subs	r1, r1, #(1 << PU_CLEAN_SEGMENT_SHIFT)
	bcs	1b				// segment 0 done: borrow
	mov	r0, #0
	mcr	INVALIDATE_ICACHE(r0)
	mcr	DRAIN_WRITE_BUFFER(r0)
	mov	pc, lr
endfunc mpu_clean_v4

// ARMv3 protection unit: the cache is write-through; invalidate it.
func mpu_clean_v3, .text.cache_routines
	tst	r4, #CACHES_NOT_ON_FLAG
	movne	pc, lr
	mov	r0, #0
	mcr	INVALIDATE_CACHE_V3(r0)
	mov	pc, lr
endfunc mpu_clean_v3
