#include "decompress.h"

#include "boot_heap.h"
#include "xz_config.h"

constexpr uint32_t crc32_polynomial = 0xEDB88320;

extern "C" {
uint32_t crc32_table[256];

// The decoder's CRC-32 hooks, backed by our table.
void xz_crc32_init(void) {
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t r = i;
    for (int step = 0; step < 8; ++step) r = (r >> 1) ^ (crc32_polynomial & (0u - (r & 1)));
    crc32_table[i] = r;
  }
}

uint32_t xz_crc32(const uint8_t *buf, size_t size, uint32_t crc) {
  crc = ~crc;
  while (size-- != 0) crc = crc32_table[*buf++ ^ (crc & 0xFF)] ^ (crc >> 8);
  return ~crc;
}

const char *xz_status_message(uint32_t status) {
  switch (status) {
    case XZ_STREAM_END:
      return nullptr;
    case XZ_MEM_ERROR:
      return "XZ decompressor ran out of memory";
    case XZ_FORMAT_ERROR:
      return "Input is not in the XZ format (wrong magic bytes)";
    case XZ_OPTIONS_ERROR:
      return "Input was encoded with settings that are not supported by this XZ decoder";
    case XZ_DATA_ERROR:
    case XZ_BUF_ERROR:
      return "XZ-compressed data is corrupt";
    default:
      return "Bug in the XZ decompressor";
  }
}

int32_t unpack_xz_buffer(const uint8_t *input, uint32_t input_length, uint8_t *output,
                         uint32_t output_size, xz_error_callback error) {
  xz_crc32_init();
  xz_dec *decoder = xz_dec_init(XZ_SINGLE, 0);
  if (decoder == nullptr) {
    error(xz_status_message(XZ_MEM_ERROR));
    return -1;
  }
  xz_buf buffer{input, 0, input_length, output, 0, output_size};
  const uint32_t status = xz_dec_run(decoder, &buffer);
  xz_dec_end(decoder);
  if (status == XZ_STREAM_END) return 0;
  error(xz_status_message(status));
  return -1;
}
}
