// How much memory the carried kernel needs from the kernel reserve: read from
// two landmarks that the image's link places.
#pragma once

#include <stdint.h>

#include "boot_layout.h"

extern "C" {
// The decompressed kernel's size: a little-endian word directly after the
// compressed stream, so at any byte alignment.
extern const uint8_t kernel_size_word[4];
// Its "KLSZ" entry: word count, tag, offset of the size word, the bytes the
// kernel uses beyond its end, ... (see boot/extension_table.S).
extern const uint32_t boot_extension_table[];
}

constexpr uint32_t extension_word_count = 0;
constexpr uint32_t extension_word_tag = 1;
constexpr uint32_t extension_word_extra_bytes = 3;

// Bytes of the reserve in front of kernel_image_address: the reserve starts
// at kernel_base + 0x3000, the kernel at kernel_base + 0x8000.
constexpr uint32_t reserve_offset = 0x3000;
constexpr uint32_t reserve_room_below_kernel = KERNEL_RAM_OFFSET - reserve_offset;
static_assert(reserve_room_below_kernel == 0x5000, "the translation table's 16 KiB lie in it");

// The reserve never shrinks below this.
constexpr uint32_t kernel_reserve_minimum = 0x2000000;

// The whole pages the reserve must hold, from its start, for the carried
// kernel and what it uses beyond its end; at least 32 MiB. False when that
// does not fit the 32-bit space.
[[nodiscard]] bool kernel_reserve_size(uint32_t *size);
