// Page-level memory of the stub: whole 4 KiB pages of EfiLoaderData below a
// limit, their release, and a first fit at or above a minimum address.
#pragma once

#include <stdint.h>

#include "firmware/efi_types.h"
#include "firmware/memory_types.h"

// Whole pages covering bytes; unlike (bytes + 0xFFF) >> 12 it cannot wrap to
// 0 for the last page of the 32-bit range.
constexpr uint32_t pages_for_bytes(uint32_t bytes) {
  return (bytes >> efi_page_shift) + ((bytes & efi_page_mask) != 0 ? 1 : 0);
}
static_assert(pages_for_bytes(0) == 0 && pages_for_bytes(1) == 1 && pages_for_bytes(0x1000) == 1 &&
                  pages_for_bytes(0x1001) == 2 && pages_for_bytes(0xFFFFFFFF) == 0x100000,
              "");

// Pages for size bytes at or below maximum (the limit is the last byte of the
// highest whole page ending at or below maximum + 1); *address is written
// only on success.
[[nodiscard]] EFI_STATUS alloc_pages_below(uint32_t size, uint32_t *address, uint32_t maximum);

// Frees the pages covering size bytes at address; size 0 does nothing.
EFI_STATUS give_back_pages(uint32_t size, uint32_t address);

// The first free block of size bytes, aligned (at least 4 KiB), at or above
// minimum, in map order, below 4 GiB. EFI_NOT_FOUND when none can be had.
[[nodiscard]] EFI_STATUS alloc_first_fit_above(uint32_t size, uint32_t alignment, uint32_t *address,
                                               uint32_t minimum);

// Copies an image into new pages (offered; nothing in the boot calls it).
[[nodiscard]] EFI_STATUS move_image_to_new_pages(uint32_t *image_address, uint32_t image_size,
                                                 uint32_t allocation_size, uint32_t preferred_address,
                                                 uint32_t alignment, uint32_t minimum);

// Code read-only and executable, the rest non-executable, through the
// memory-attribute protocol when the firmware has one (offered; not called).
void protect_image_region(uint32_t base, uint32_t size, uint32_t code_size);
