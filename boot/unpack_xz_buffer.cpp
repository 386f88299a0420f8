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

// Byte-wise steps of the reflected CRC, on the value kept inverted.
[[gnu::noinline]] static uint32_t crc32_bytes(const uint8_t *buf, size_t size, uint32_t crc) {
  while (size-- != 0) crc = crc32_table[*buf++ ^ (crc & 0xFF)] ^ (crc >> 8);
  return crc;
}

// The check runs over the whole decompressed kernel: between byte-wise head
// and tail it reads aligned words (safe on ARMv4), two at a time, and feeds
// their bytes through the one table, low byte first as the CRC's reflected
// order and the little-endian words agree. About 4 instructions per byte
// instead of 7, and no further tables.
uint32_t xz_crc32(const uint8_t *buf, size_t size, uint32_t crc) {
  using aliased_word = uint32_t __attribute__((__may_alias__));
  constexpr size_t pair_size = 2 * sizeof(uint32_t);
  const size_t head = (0u - reinterpret_cast<uintptr_t>(buf)) & (sizeof(uint32_t) - 1);
  if (size < head + pair_size) return ~crc32_bytes(buf, size, ~crc);
  crc = crc32_bytes(buf, head, ~crc);
  size -= head;
  const aliased_word *word = reinterpret_cast<const aliased_word *>(buf + head);
  for (; size >= pair_size; size -= pair_size) {
    for (int half = 0; half < 2; ++half) {
      uint32_t x = crc ^ *word++;
      for (int byte = 0; byte < 4; ++byte) x = crc32_table[x & 0xFF] ^ (x >> 8);
      crc = x;
    }
  }
  return ~crc32_bytes(reinterpret_cast<const uint8_t *>(word), size, crc);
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
