// Defined writable here (the image's are read-only data); the stub reads them
// through the declarations of memory/kernel_extent.h.
#include "image_landmarks.h"

#include "boot_layout.h"

extern "C" {
uint8_t kernel_size_word[4] = {0x00, 0x00, 0x10, 0x00};
uint32_t boot_extension_table[7] = {6, BOOT_EXTENSION_TAG_KLSZ, 0, 0x1000, KERNEL_RAM_OFFSET, BOOT_HEAP_SIZE, 0};
}

void set_carried_kernel(uint32_t decompressed_size, uint32_t extra_bytes) {
  for (int i = 0; i < 4; ++i) kernel_size_word[i] = static_cast<uint8_t>(decompressed_size >> (8 * i));
  boot_extension_table[3] = extra_bytes;
}

void reset_carried_kernel() { set_carried_kernel(0x100000, 0x1000); }
