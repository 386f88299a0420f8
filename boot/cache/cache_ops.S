// The three cache operations of the head code and the dispatcher behind them.
// Each operation names its slot of a cpu_cache_op_table row and branches to
// cpu_cache_op_dispatch, which finds the running processor's row by its Main
// ID and executes that slot in place; the slot's routine returns straight to
// the operation's caller (lr is untouched until then).
//
// Register contract of every operation, on every row (the head code and the
// UEFI hand-off keep their state in these registers):
//   keeps    r4 (kernel_image_address, bit 0 = caches not on yet), r5, r7,
//            r8, sp, SPSR, the mode and the interrupt masks; cache_disable
//            and sync_caches_for_range keep r6 as well
//   changes  r0-r3, r9-r12 and the flags (r2 always: the dispatcher loads a
//            row's mask into it); cache_enable also r6 and lr
//   uses     no stack, no global data, no global_offset_table; it runs at
//            any address, before or after the relocation
#include "asm_macros.h"
#include "cache_ops.h"
#include "cp15.h"

	.syntax	unified
	.arm

// In: r3 = slot offset (CACHE_OP_*_SLOT); r0, r11 = the clean's start and
// end; lr = the operation's caller. Out: executes the matching row's slot
// with r9 = MIDR and r12 = the row. Keeps r0, r4-r8, r10, r11, sp, lr;
// changes r1, r2, r9, r12 and the flags.
func cpu_cache_op_dispatch, .text.cache_dispatch
	mrc	MIDR(r9)
	ldr	r12, 2f
1:	add	r12, pc, r12
3:	ldr	r1, [r12, #CACHE_OP_ROW_VALUE]
	ldr	r2, [r12, #CACHE_OP_ROW_MASK]
	eor	r1, r1, r9
	tst	r1, r2
	addne	r12, r12, #CACHE_OP_ROW_SIZE
	bne	3b				// the last row matches every MIDR
	add	pc, r12, r3
2:	.long	cpu_cache_op_table - (1b + 8)	// pc-relative: any run address
endfunc cpu_cache_op_dispatch

// In: r4 = kernel_image_address with bit 0 clear. Caches on, with a flat
// section map 16 KiB below the kernel or a protection-unit region where the
// row needs one. Contract above (may also change r6 and lr).
func cache_enable, .text.cache_dispatch
	mov	r3, #CACHE_OP_ENABLE_SLOT
	b	cpu_cache_op_dispatch
endfunc cache_enable

// MMU or protection unit and data cache off, caches and TLBs invalidated as
// the row needs. Contract above (keeps r6).
func cache_disable, .text.cache_dispatch
	mov	r3, #CACHE_OP_DISABLE_SLOT
	b	cpu_cache_op_dispatch
endfunc cache_disable

// In: r0 = start, r1 = end (exclusive), bit 0 of r4 = caches not on yet.
// Data cache written back and invalidated (over the range where the row
// cleans by line, the whole cache elsewhere; skipped while the flag is set),
// instruction cache invalidated. Contract above (keeps r6).
func sync_caches_for_range, .text.cache_dispatch
	mov	r11, r1				// the dispatcher needs r1
	mov	r3, #CACHE_OP_CLEAN_SLOT
	b	cpu_cache_op_dispatch
endfunc sync_caches_for_range

// In: r4 = kernel_image_address (bit 0 ignored), r6 = the row family's
// cacheable attributes (SECTION_CACHED_V4 or _V7). Out: r3 = the table's base.
// Writes the 16 KiB table at (r4 - 16 KiB) rounded down to 16 KiB: every
// megabyte mapped to itself, cacheable inside the 256 MiB window that starts
// at the table's 256 KiB boundary (no megabyte when the window's end wraps
// past 4 GiB), uncached outside it, and the two megabytes from the one that
// holds the start of the code (boot_entry) cacheable wherever they lie.
// Keeps r4-r8, r11, r12, sp, lr; changes r0-r2, r9, r10 and the flags.
//
// cache_clean_v4 lies a few KiB after the start of the code, so its
// read-to-clean (at most 192 KiB from its own address) stays inside those
// two cacheable megabytes.
func build_flat_section_map, .text.cache_dispatch
	sub	r3, r4, #TRANSLATION_TABLE_SIZE
	mov	r3, r3, lsr #TABLE_ALIGN_SHIFT
	mov	r3, r3, lsl #TABLE_ALIGN_SHIFT		// the table
	mov	r9, r3, lsr #FLAT_MAP_WINDOW_ALIGN_SHIFT
	mov	r9, r9, lsl #FLAT_MAP_WINDOW_ALIGN_SHIFT	// window start
	add	r10, r9, #FLAT_MAP_WINDOW_SIZE		// window end, modulo 2^32
	orr	r1, r6, #SECTION_AP_FULL
	orr	r1, r1, #SECTION_TYPE			// SECTION_BASE_ATTRS | r6
	mov	r2, #0					// section base
1:	cmp	r2, r9
	cmphs	r10, r2					// hi: start <= base < end
	orrhi	r0, r2, r1
	orrls	r0, r2, #SECTION_AP_FULL
	orrls	r0, r0, #(SECTION_BIT4 | SECTION_TYPE)	// SECTION_UNCACHED
	str	r0, [r3], #4
	adds	r2, r2, #(1 << SECTION_SHIFT)
	bcc	1b					// until the base wraps to 0
	sub	r3, r3, #TRANSLATION_TABLE_SIZE

	// The megabyte holding the start of the running code, and the next one
	// (if there is one). Counting from the code's start rather than from
	// this routine keeps the head code executable when a megabyte boundary
	// falls between the two and the image lies outside the window; all the
	// code (far below 1 MiB) lies in these two megabytes.
	ldr	r9, 2f
3:	add	r9, pc, r9				// pc reads 8 ahead of 3b
	mov	r9, r9, lsr #SECTION_SHIFT
	orr	r1, r6, #SECTION_AP_FULL
	orr	r1, r1, #SECTION_B			// SECTION_CODE_ATTRS | r6
	orr	r0, r1, r9, lsl #SECTION_SHIFT
	str	r0, [r3, r9, lsl #2]
	add	r9, r9, #1
	cmp	r9, #SECTION_COUNT
	orrlo	r0, r1, r9, lsl #SECTION_SHIFT
	strlo	r0, [r3, r9, lsl #2]
	mov	pc, lr
2:	.long	boot_entry - (3b + 8)
endfunc build_flat_section_map
