// cpu_cache_op_table: which enable, disable and clean routine each processor
// needs, found by its Main ID register. cpu_cache_op_dispatch tries the rows
// in order and executes the first match's slot; the last row matches every
// processor and does nothing. Slots are pc-relative branches (or a plain
// return, "none"), so the table works at any run address.
#include "asm_macros.h"
#include "cache_ops.h"

	.syntax	unified
	.arm

// One slot: a branch to the routine, or a return for "none".
.macro cache_op_slot routine:req
	.ifc	\routine, none
	mov	pc, lr
	.else
	b	\routine
	.endif
.endm

// One row: Main ID value and mask, then the enable, disable and clean slots.
.macro cache_op_row value:req, mask:req, enable:req, disable:req, clean:req
	.if	(\value) & ~(\mask)
	.error	"a row whose value has bits outside its mask never matches"
	.endif
	.long	\value, \mask
	cache_op_slot \enable
	cache_op_slot \disable
	cache_op_slot \clean
.endm

	.section .text.cache_table, "ax", %progbits
	.balign	4
	.global	cpu_cache_op_table
	.type	cpu_cache_op_table, %object
cpu_cache_op_table:
	// ARM, part number 0x0xx (ARMv3 and older cores without caches to manage)
	cache_op_row 0x41000000, 0xff00f000, none, none, none
	// ARM, variant 0, architecture below 8, part 0x700-0x71f (ARM7 without MMU)
	cache_op_row 0x41007000, 0xfff8fe00, none, none, none
	// ARM, variant 8, architecture 0, part 0x72x (ARM720T, write-through cache)
	cache_op_row 0x41807200, 0xffffff00, mmu_enable_v4, mmu_disable_v4, none
	// ARM, part 0x74x (ARM740T protection unit)
	cache_op_row 0x41007400, 0xff00ff00, mpu_enable_v3, mpu_disable_v3, mpu_clean_v3
	// ARM, part 0x94x (ARM940T/946E-S protection unit)
	cache_op_row 0x41009400, 0xff00ff00, mpu_enable_v4, mpu_disable_v4, mpu_clean_v4
	// ARM, architecture 6 (ARMv5TEJ), part 0x926 (ARM926EJ-S)
	cache_op_row 0x41069260, 0xff0ffff0, mmu_enable_v4, mmu_disable_v4, cache_clean_v5tej
	// any implementer, part 0x7xxx (other ARM7 cores)
	cache_op_row 0x00007000, 0x0000f000, none, none, none
	// DEC, variant 0, architecture 1, part 0xa10/0xa11 (SA-110, SA-1100)
	cache_op_row 0x4401a100, 0xffffffe0, mmu_enable_v4, mmu_disable_v4, cache_clean_v4
	// Intel, variant 0, architecture 1, part 0xb11 (SA-1110)
	cache_op_row 0x6901b110, 0xfffffff0, mmu_enable_v4, mmu_disable_v4, cache_clean_v4
	// Marvell, variant 0, architecture 5, part 0x69x
	cache_op_row 0x56056900, 0xffffff00, mmu_enable_v4, mmu_disable_v4, cache_clean_v4
	// Marvell, variant 1, architecture 5, part 0x8xx
	cache_op_row 0x56158000, 0xfffff000, mmu_enable_v4, mmu_disable_v4, cache_clean_v5tej
	// Marvell, architecture 5
	cache_op_row 0x56050000, 0xff0f0000, mmu_enable_v4, mmu_disable_v4, cache_clean_v5tej
	// Faraday, odd architecture field, part 0x526, odd revision (FA526)
	cache_op_row 0x66015261, 0xff01fff1, mmu_enable_faraday, mmu_disable_v4, cache_clean_faraday
	// architecture 2 (ARMv4T)
	cache_op_row 0x00020000, 0x000f0000, mmu_enable_v4, mmu_disable_v4, cache_clean_v4
	// architecture 5 (ARMv5TE)
	cache_op_row 0x00050000, 0x000f0000, mmu_enable_v4, mmu_disable_v4, cache_clean_v4
	// architecture 6 (ARMv5TEJ)
	cache_op_row 0x00060000, 0x000f0000, mmu_enable_v4, mmu_disable_v4, cache_clean_v5tej
	// architecture 7 (ARMv6), part 0xbxx (ARM11)
	cache_op_row 0x0007b000, 0x000ff000, mmu_enable_v6, mmu_disable_v4, cache_clean_v6
	// architecture 0xf: CPUID scheme (ARMv7 and later, ARM1176, ARM11 MPCore)
	cache_op_row 0x000f0000, 0x000f0000, mmu_enable_v7, mmu_disable_v7, cache_clean_v7
	// every other processor: leave the caches as the boot loader left them
	cache_op_row 0x00000000, 0x00000000, none, none, none
	.size	cpu_cache_op_table, . - cpu_cache_op_table

	.if	(. - cpu_cache_op_table) - CACHE_OP_ROW_SIZE * CACHE_OP_ROW_COUNT
	.error	"cpu_cache_op_table does not have CACHE_OP_ROW_COUNT rows"
	.endif
