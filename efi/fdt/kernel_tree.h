// The device tree the kernel receives, and the last step of the UEFI road.
#pragma once

#include <stdint.h>

#include "firmware/loaded_image.h"
#include "memory/memory_map.h"

// Chooses the source tree, rebuilds it in 2 MiB of fresh pages with /chosen
// filled in, leaves boot services, installs the runtime map and hands over to
// the boot wrapper. Returns only when something failed before the exit.
[[nodiscard]] EFI_STATUS prepare_tree_and_leave_firmware(EFI_HANDLE image,
                                                         EFI_LOADED_IMAGE_PROTOCOL *loaded_image,
                                                         uint32_t kernel_image_address,
                                                         const char *command_line);

// The firmware's tree when it has a valid header (*size then its total size).
void *find_firmware_device_tree(uint32_t *size);

// The exit callback: assigns the runtime virtual addresses and writes the
// memory map's place and shape into /chosen in place.
EFI_STATUS fill_memory_map_properties(boot_memory_map *record, exit_boot_context *context);
