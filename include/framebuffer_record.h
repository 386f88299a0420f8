// The framebuffer description the UEFI stub hands to the kernel through a
// configuration table: one linear framebuffer, 64 bytes, little-endian and
// packed (two u32 fields are not 4-byte aligned). The kernel reads exactly
// this layout; every byte not named below is 0.
#pragma once
#include "boot_layout.h"

#define FRAMEBUFFER_RECORD_SIZE TAVRO_U(64)
// type_tag of every record: a linear framebuffer set up by UEFI firmware.
#define FRAMEBUFFER_TYPE_TAG TAVRO_U(0x70)
// flags: bit 0 in every record; bit 1 when base_high holds address bits.
#define FRAMEBUFFER_FLAG_ALWAYS TAVRO_U(1)
#define FRAMEBUFFER_FLAG_BASE_HIGH TAVRO_U(2)

#ifndef __ASSEMBLER__
#include <stddef.h>
#include <stdint.h>

#include "efi_guid.h"

struct __attribute__((packed)) framebuffer_record {
  uint8_t reserved_00[15];
  uint8_t type_tag;          // FRAMEBUFFER_TYPE_TAG
  uint8_t reserved_10[2];
  uint16_t width;            // pixels, low 16 bits
  uint16_t height;           // pixels, low 16 bits
  uint16_t bits_per_pixel;
  uint32_t base_low;         // framebuffer address bits 0-31
  uint32_t frame_bytes;      // bytes_per_line x height as stored here
  uint8_t reserved_20[4];
  uint16_t bytes_per_line;
  uint8_t red_width;         // bits of the component ...
  uint8_t red_shift;         // ... and the bit number of its lowest bit
  uint8_t green_width;
  uint8_t green_shift;
  uint8_t blue_width;
  uint8_t blue_shift;
  uint8_t spare_width;       // the reserved (non-colour) bits
  uint8_t spare_shift;
  uint8_t reserved_2e[4];
  uint16_t fixed_one;        // 1 in every record
  uint8_t reserved_34[2];
  uint32_t flags;            // FRAMEBUFFER_FLAG_*; at 0x36, not 4-byte aligned
  uint32_t base_high;        // framebuffer address bits 32-63; at 0x3a
  uint8_t reserved_3e[2];
};
static_assert(offsetof(framebuffer_record, type_tag) == 0x0f, "");
static_assert(offsetof(framebuffer_record, width) == 0x12, "");
static_assert(offsetof(framebuffer_record, height) == 0x14, "");
static_assert(offsetof(framebuffer_record, bits_per_pixel) == 0x16, "");
static_assert(offsetof(framebuffer_record, base_low) == 0x18, "");
static_assert(offsetof(framebuffer_record, frame_bytes) == 0x1c, "");
static_assert(offsetof(framebuffer_record, bytes_per_line) == 0x24, "");
static_assert(offsetof(framebuffer_record, red_width) == 0x26, "");
static_assert(offsetof(framebuffer_record, red_shift) == 0x27, "");
static_assert(offsetof(framebuffer_record, green_width) == 0x28, "");
static_assert(offsetof(framebuffer_record, green_shift) == 0x29, "");
static_assert(offsetof(framebuffer_record, blue_width) == 0x2a, "");
static_assert(offsetof(framebuffer_record, blue_shift) == 0x2b, "");
static_assert(offsetof(framebuffer_record, spare_width) == 0x2c, "");
static_assert(offsetof(framebuffer_record, spare_shift) == 0x2d, "");
static_assert(offsetof(framebuffer_record, fixed_one) == 0x32, "");
static_assert(offsetof(framebuffer_record, flags) == 0x36, "unaligned, as the kernel reads it");
static_assert(offsetof(framebuffer_record, base_high) == 0x3a, "unaligned, as the kernel reads it");
static_assert(sizeof(framebuffer_record) == FRAMEBUFFER_RECORD_SIZE, "");
static_assert(alignof(framebuffer_record) == 1, "packed: read it byte-safe wherever it lies");

constexpr EFI_GUID framebuffer_table_guid = {
    0xE03FC20A, 0x85DC, 0x406E, {0xB9, 0x0E, 0x4A, 0xB5, 0x02, 0x37, 0x1D, 0x95}};
#endif
