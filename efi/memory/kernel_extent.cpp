/*
 * Computes the reserve size from the extension table and the size word, refusing a table too short
 * to hold the extra-bytes word.
 */
#include "memory/kernel_extent.h"

#include "firmware/memory_types.h"

bool kernel_reserve_size(uint32_t *size) {
  if (boot_extension_table[extension_word_count] <= extension_word_extra_bytes ||
      boot_extension_table[extension_word_tag] != BOOT_EXTENSION_TAG_KLSZ) {
    return false;
  }
  // Byte by byte: the word follows the stream at any alignment.
  const uint32_t decompressed = uint32_t{kernel_size_word[0]} | uint32_t{kernel_size_word[1]} << 8 |
                                uint32_t{kernel_size_word[2]} << 16 | uint32_t{kernel_size_word[3]} << 24;
  // Summed in 64 bits so that it cannot wrap before the limit check: 0x5000 + 0x2345678 + 0x1000
  // is 0x234B678, rounded up to 0x234C000.
  uint64_t needed = uint64_t{reserve_room_below_kernel} + decompressed +
                    boot_extension_table[extension_word_extra_bytes];
  needed = (needed + efi_page_mask) & ~uint64_t{efi_page_mask};
  if (needed > UINT32_MAX) return false;
  *size = needed < kernel_reserve_minimum ? kernel_reserve_minimum : static_cast<uint32_t>(needed);
  return true;
}
