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

extern "C" uint32_t expand_kernel_image(uint32_t output, uint32_t start, uint32_t end,
                                        uint32_t machine_type) {
  heap_start = start;
  heap_end = end;
  decompress_output_address = output;
  decompress_machine_type = machine_type;
  write_console("Uncompressing Tavro...");
  console_icount_mark("decode-start");
  const int32_t result = unpack_xz_buffer(
      compressed_kernel_image, static_cast<uint32_t>(decoder_input_end - compressed_kernel_image),
      reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(output)), fatal_halt);
  console_icount_mark("decode-end");
  if (result != 0) fatal_halt("decompressor returned an error");
  write_console(" done, booting the kernel.\n");
  return 0;
}
