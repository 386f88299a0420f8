// The spine of the UEFI stub: the PE entry point and the boot sequence.
#pragma once

#include <stdint.h>

#include "firmware/loaded_image.h"
#include "firmware/system_table.h"

extern "C" EFI_STATUS uefi_app_entry(EFI_HANDLE image, EFI_SYSTEM_TABLE *system_table);

// The pool-allocated UTF-8 command line in *command_line, its options applied.
[[nodiscard]] EFI_STATUS read_and_parse_command_line(const EFI_LOADED_IMAGE_PROTOCOL *image,
                                                     char **command_line);

// Prepares everything the kernel receives and hands over; returns only when a
// step failed.
[[nodiscard]] EFI_STATUS run_boot_sequence(EFI_HANDLE image, EFI_LOADED_IMAGE_PROTOCOL *loaded_image,
                                           uint32_t kernel_image_address, const char *command_line);

// The initial RAM disk's hard limit: the kernel's 4 MiB boundary + 512 MiB,
// saturated at the top of the 32-bit space.
uint32_t initrd_hard_limit(uint32_t kernel_image_address);
