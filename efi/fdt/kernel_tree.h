// The device tree the kernel receives, and the last step of the UEFI road.
#pragma once

#include <stdint.h>

#include "firmware/efi_types.h"
#include "firmware/loaded_image.h"
#include "memory/memory_map.h"

// The firmware's device tree in its configuration table.
constexpr EFI_GUID EFI_DTB_TABLE_GUID = {
    0xB1B621D5, 0xF19C, 0x41A5, {0x83, 0x0B, 0xD9, 0x15, 0x2C, 0x69, 0xAA, 0xE0}};

// The kernel's tree: a fresh buffer of this size, packed before the exit.
constexpr uint32_t kernel_tree_buffer_size = 0x200000;

// Chooses the source tree, rebuilds it in 2 MiB of fresh pages with /chosen
// filled in, leaves boot services, installs the runtime map and hands over to
// the boot wrapper. Returns only when something failed before the exit.
[[nodiscard]] EFI_STATUS prepare_tree_and_leave_firmware(EFI_HANDLE image,
                                                         EFI_LOADED_IMAGE_PROTOCOL *loaded_image,
                                                         uint32_t kernel_image_address,
                                                         const char *command_line);

// The firmware's tree when it has a valid header (*size then its total size);
// a damaged one is reported and passed over.
void *find_firmware_device_tree(uint32_t *size);

// Whether fdt_open_into can copy source, a tree whose header fdt_check_header
// accepted. The copy moves what the header and the blocks say and checks less
// than it trusts: a reservation block that meets the total size before its
// terminating entry has it move a negative length, and block sizes whose sum
// passes 2 GiB slip past its room check. So the reservations must end inside
// the tree, its reservations and tags be aligned for the 64-bit and 32-bit
// words libfdt reads them as, every node name and property lie inside the
// structure, the tree be of version 16 or later, and no block be larger than
// the kernel tree's buffer, which could not hold it anyway. What the copy
// holds is checked whole afterwards (fdt_check_full).
bool source_tree_copies_safely(const void *source);

// The exit callback: assigns the runtime virtual addresses and writes the
// memory map's place and shape into /chosen in place.
EFI_STATUS fill_memory_map_properties(boot_memory_map *record, exit_boot_context *context);
