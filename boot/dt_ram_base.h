// The RAM-base check of the boot-loader road: corrects the 128 MiB guess with
// the memory that the boot loader's device tree describes.
//
// These routines run before global_offset_table is fixed up and before the
// zero-initialised data is cleared: they use only the stack and reach code and
// constants relative to the pc. Procedure-call standard: r4-r11 and sp kept.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The RAM base at which the kernel is to be placed (it goes to the result
// + KERNEL_RAM_OFFSET). `device_tree` is the boot loader's r2: a device tree,
// a tag list or 0. Without a usable-memory range in /chosen, the guess stands
// when a memory bank holds it; otherwise (and always with such a range) the
// lowest usable start, rounded up to 2 MiB, replaces it. Anything unusable
// (no tree, a tag list, a damaged tree, no candidate) keeps the guess.
uint32_t dt_choose_ram_base(uint32_t guess, const void *device_tree);

// The root node's cell count `name` ("#address-cells", "#size-cells"), or 1
// when the root or the property is missing or shorter than 4 bytes. Only for
// a tree that dt_choose_ram_base has already found sound.
uint32_t dt_root_cell_count(const void *device_tree, const char *name);

// `count` big-endian cells at `cells` (any alignment) as one number: the
// first two cells, first cell high, when count is above 1; else the first.
uint64_t dt_read_cells(const void *cells, uint32_t count);

#ifdef __cplusplus
}
#endif
