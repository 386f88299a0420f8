// The decoder's CRC-32 hook against a bit-at-a-time reference: every length
// around the word-pair loop's edges, at every alignment, and a check split
// over several calls as the decoder may make them.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "decompress.h"

extern "C" {
void xz_crc32_init(void);
uint32_t xz_crc32(const uint8_t *buf, size_t size, uint32_t crc);
}

namespace {

// Inverting on entry undoes the inversion on exit, so a result can be passed back as crc to
// continue, and size 0 returns crc unchanged.
uint32_t reference_crc32(const uint8_t *buf, size_t size, uint32_t crc) {
  crc = ~crc;
  for (size_t i = 0; i < size; ++i) {
    crc ^= buf[i];
    // 0u - (crc & 1) is all ones when the low bit is set and 0 otherwise, so the polynomial is
    // mixed in only when a 1 is shifted out.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

std::vector<uint8_t> pattern(size_t n) {
  std::vector<uint8_t> v(n);
  uint32_t x = 0x12345678;
  for (auto &b : v) {
    x = x * 1103515245u + 12345u;
    // The top byte is taken because the low bits of this generator repeat after short periods.
    b = static_cast<uint8_t>(x >> 24);
  }
  return v;
}

class XzCrc32 : public ::testing::Test {
 protected:
  void SetUp() override { xz_crc32_init(); }
};

TEST_F(XzCrc32, KnownCheckValue) {
  const uint8_t text[] = "123456789";
  EXPECT_EQ(xz_crc32(text, 9, 0), 0xCBF43926u);
  EXPECT_EQ(xz_crc32(text, 0, 0x1234), 0x1234u) << "no bytes leave the value as it was";
}

TEST_F(XzCrc32, EveryLengthAtEveryAlignment) {
  // The 8-byte alignment makes align the true address offset. The furthest copy ends at 7 + 56 =
  // 63, inside the 72 bytes.
  alignas(8) static uint8_t buffer[64 + 8];
  const std::vector<uint8_t> data = pattern(64);
  for (size_t align = 0; align < 8; ++align) {
    for (size_t n = 0; n <= 64 - 8; ++n) {
      std::copy(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n), buffer + align);
      EXPECT_EQ(xz_crc32(buffer + align, n, 0), reference_crc32(data.data(), n, 0))
          << "alignment " << align << ", length " << n;
    }
  }
}

TEST_F(XzCrc32, ChecksContinueAcrossCalls) {
  const std::vector<uint8_t> data = pattern(4099);
  const uint32_t whole = reference_crc32(data.data(), data.size(), 0);
  EXPECT_EQ(xz_crc32(data.data(), data.size(), 0), whole);
  // Cut 4098 leaves a single byte for the second call, cut 1 a single byte for the first.
  for (size_t cut : {1u, 3u, 7u, 8u, 13u, 2048u, 4098u}) {
    const uint32_t first = xz_crc32(data.data(), cut, 0);
    EXPECT_EQ(xz_crc32(data.data() + cut, data.size() - cut, first), whole) << "cut at " << cut;
  }
}

}  // namespace
