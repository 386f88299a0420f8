// Where the decompressed kernel goes on the UEFI road: a reserve of pages
// from the first fit, with kernel_base on a 2 MiB boundary.
#pragma once

#include <stdint.h>

#include "firmware/efi_types.h"

// kernel_image_address = kernel_base + 0x8000; the reserve starts at
// kernel_base + 0x3000 and holds at least 32 MiB, more when the carried
// kernel needs it. Image size is always 0 (the running image is not moved).
// When the reserve cannot be had, the error is printed and nothing is held.
[[nodiscard]] EFI_STATUS place_kernel_reserve(uint32_t *kernel_image_address, uint32_t *image_size,
                                              uint32_t *reserve_address, uint32_t *reserve_size);
