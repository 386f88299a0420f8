// The boot wrapper's second entry, called once by the UEFI stub after boot
// services have ended: it decompresses the kernel to kernel_image_address and
// enters it with the device tree. Never returns.
#pragma once

#ifndef __ASSEMBLER__
#include <stdint.h>

// The handoff arguments, in r0-r2: where the kernel goes (kernel_base +
// 0x8000, bit 0 clear), the device tree the kernel receives, its total size.
extern "C" [[noreturn]] void uefi_handoff_entry(uint32_t kernel_image_address, uint32_t device_tree,
                                                uint32_t device_tree_size);
#endif
