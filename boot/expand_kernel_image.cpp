#include "decompress.h"

#include "boot_heap.h"

extern "C" {
// Landmarks of the link (boot/image.ld.in): the carried stream and the end of
// its size word, which is where the decoder's input ends.
extern const uint8_t compressed_kernel_image[];
extern const uint8_t decoder_input_end[];

// Kept for inspection after a stop; nothing reads them back.
uint32_t decompress_output_address;
uint32_t decompress_machine_type;
}

namespace {
constexpr uint32_t size_word_bytes = 4;

// The decompressed size, from the word that ends the decoder's input. The
// stream's checks do not cover it, and the head planned the kernel's room
// (and any move) from it, so it bounds what the decoder may write.
uint32_t read_size_word(const uint8_t *word) {
  return word[0] | word[1] << 8 | word[2] << 16 | static_cast<uint32_t>(word[3]) << 24;
}
}  // namespace

extern "C" uint32_t expand_kernel_image(uint32_t output, uint32_t start, uint32_t end,
                                        uint32_t machine_type) {
  heap_start = start;
  heap_end = end;
  decompress_output_address = output;
  decompress_machine_type = machine_type;
  write_console("Uncompressing Tavro...");
  const uint32_t input_length = static_cast<uint32_t>(decoder_input_end - compressed_kernel_image);
  console_icount_mark(icount_mark_decode_start);
  const int32_t result = unpack_xz_buffer(
      compressed_kernel_image, input_length,
      reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(output)),
      read_size_word(compressed_kernel_image + input_length - size_word_bytes), fatal_halt);
  console_icount_mark(icount_mark_decode_end);
  if (result != 0) fatal_halt("decompressor returned an error");
  write_console(" done, booting the kernel.\n");
  return 0;
}
