// The XZ call wrapper over real streams made by the xz tool: success with the
// size word behind the stream, every kind of bad payload with its message,
// the heap given back, and the status-to-message table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "boot_heap.h"
#include "decompress.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Holds just the latest message, so callback_calls is what reveals a second report.
std::string last_message;
int callback_calls;
void record(const char *message) {
  last_message = message;
  ++callback_calls;
}

// Compresses data by running the tool on a temporary file. The file is closed before the command
// starts, because buffered bytes would otherwise be missing from the input. The shell splits
// flags, so one string can hold several options.
Bytes xz(const Bytes &data, const std::string &flags) {
  char in[] = "/tmp/unpack_xz_in.XXXXXX";
  int fd = mkstemp(in);
  FILE *f = fdopen(fd, "wb");
  fwrite(data.data(), 1, data.size(), f);
  fclose(f);
  std::string cmd = std::string(XZ_TOOL) + " -T1 --format=xz " + flags + " -c " + in;
  FILE *p = popen(cmd.c_str(), "r");
  Bytes out;
  int c;
  while ((c = fgetc(p)) != EOF) out.push_back(static_cast<uint8_t>(c));
  // A nonzero exit status, such as for flags the tool rejects, is reported here and not only as a
  // puzzling decode result later.
  EXPECT_EQ(pclose(p), 0);
  remove(in);
  return out;
}

// Compressible but not purely periodic: the 251-byte cycle is XORed with a value that changes
// every 512 bytes. Index 512 gives 10 ^ 1 = 11.
Bytes kernel_like(size_t n) {
  Bytes v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>((i % 251) ^ (i >> 9));
  return v;
}

class UnpackXz : public ::testing::Test {
 protected:
  // The heap bounds are set from 32-bit casts of this address, so the arena must lie below 4 GiB
  // for them to point at it.
  alignas(8) static inline uint8_t arena[64 * 1024];
  void SetUp() override {
    heap_start = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(arena));
    heap_end = heap_start + sizeof arena;
    // Left at 0 and not at heap_start, so the later check that next_free equals heap_start passes
    // only if the call itself set it.
    next_free = 0;
    live_count = 0;
    last_message.clear();
    callback_calls = 0;
  }
  // Decodes stream + the 4-byte size word, as the image hands it over, with
  // the output bounded by the word.
  int32_t unpack(Bytes stream, Bytes &out, size_t size) {
    // Appends the size in little-endian order: 200000 is 0x30D40 and becomes 40 0D 03 00. The
    // stream is taken by value, so the caller's copy can be reused.
    for (int i = 0; i < 4; ++i) stream.push_back(static_cast<uint8_t>(size >> (8 * i)));
    // The 64 bytes behind the bound, like the rest, start as 0xEE, so a write past the end changes
    // a known value.
    out.assign(size + 64, 0xEE);
    return unpack_xz_buffer(stream.data(), static_cast<uint32_t>(stream.size()), out.data(),
                            static_cast<uint32_t>(size), record);
  }
  // Checks both the number of live blocks and the position of the next one, since a zero count
  // alone would not show that the space can be used again.
  void expect_heap_given_back() {
    EXPECT_EQ(live_count, 0);
    EXPECT_EQ(next_free, heap_start);
  }
};

TEST_F(UnpackXz, DecodesTheStreamAndStopsBeforeTheSizeWord) {
  const Bytes data = kernel_like(200000);
  Bytes out;
  ASSERT_EQ(unpack(xz(data, "--check=crc32 --arm --lzma2=preset=6"), out, data.size()), 0);
  EXPECT_EQ(callback_calls, 0);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), out.begin()));
  EXPECT_EQ(out[data.size()], 0xEE) << "wrote past the decompressed size";
  expect_heap_given_back();
}

TEST_F(UnpackXz, TheSizeWordBoundsTheOutput) {
  // A damaged size word: a stream that decodes to more than the word says
  // stops with the buffer error and writes nothing past the word's size; a
  // word larger than the stream only leaves room unused.
  const Bytes data = kernel_like(40000);
  const Bytes stream = xz(data, "--check=crc32 --arm --lzma2=preset=6");
  const struct {
    size_t size;
    int32_t result;
  } cases[] = {
      {0, -1}, {1, -1}, {data.size() / 2, -1}, {data.size() - 4, -1}, {data.size() - 1, -1},
      {data.size(), 0}, {data.size() + 4, 0}, {data.size() + 100000, 0},
  };
  for (const auto &c : cases) {
    // The framework calls SetUp once per test, so each row calls it again to clear the message,
    // the count and the heap state.
    SetUp();
    Bytes out;
    EXPECT_EQ(unpack(stream, out, c.size), c.result) << c.size;
    EXPECT_EQ(last_message, c.result == 0 ? "" : "XZ-compressed data is corrupt") << c.size;
    // Untouched bytes start at the smaller of the two sizes. With a word of 20000 the check begins
    // at 20000, and with 40004 it begins at 40000, where the data ends.
    EXPECT_TRUE(std::all_of(out.begin() + std::min(c.size, data.size()), out.end(),
                            [](uint8_t b) { return b == 0xEE; }))
        << "wrote past the bound: " << c.size;
    expect_heap_given_back();
  }
}

TEST_F(UnpackXz, NoIntegrityCheckIsAccepted) {
  const Bytes data = kernel_like(5000);
  Bytes out;
  EXPECT_EQ(unpack(xz(data, "--check=none --arm --lzma2=preset=0"), out, data.size()), 0);
}

TEST_F(UnpackXz, BadPayloadsEndInTheirMessage) {
  const Bytes data = kernel_like(50000);
  const Bytes good = xz(data, "--check=crc32 --arm --lzma2=preset=6");
  struct Case {
    const char *name;
    Bytes stream;
    const char *message;
  };
  Bytes magic = good, flipped = good, crc = good;
  magic[0] ^= 0xFF;
  flipped[good.size() / 2] ^= 0x01;
  // Counted from the end, this skips the 12-byte stream footer, the index's 4-byte CRC32 and 4
  // more bytes, so the changed bit lies in the index and not in the compressed data.
  crc[good.size() - 12 - 4 - 4] ^= 0x01;  // inside the index/check area near the end
  // The truncated row rounds its length down to a multiple of 4, as complete XZ streams have, so
  // the appended size word keeps an aligned offset. A half of 1003 bytes would become 1000.
  const Case cases[] = {
      {"wrong magic", magic, "Input is not in the XZ format (wrong magic bytes)"},
      {"sha256 check", xz(data, "--check=sha256 --arm --lzma2=preset=6"),
       "Input was encoded with settings that are not supported by this XZ decoder"},
      {"crc64 check", xz(data, "--check=crc64 --arm --lzma2=preset=6"),
       "Input was encoded with settings that are not supported by this XZ decoder"},
      {"x86 filter", xz(data, "--check=crc32 --x86 --lzma2=preset=6"),
       "Input was encoded with settings that are not supported by this XZ decoder"},
      {"truncated", Bytes(good.begin(), good.begin() + (good.size() / 2 & ~size_t{3})),
       "XZ-compressed data is corrupt"},
      {"flipped byte", flipped, "XZ-compressed data is corrupt"},
      {"damaged tail", crc, "XZ-compressed data is corrupt"},
  };
  for (const auto &c : cases) {
    SetUp();
    Bytes out;
    // The result is -1 for each kind of damage, so only the message tells them apart, and it must
    // be reported exactly once.
    EXPECT_EQ(unpack(c.stream, out, data.size()), -1) << c.name;
    EXPECT_EQ(callback_calls, 1) << c.name;
    EXPECT_EQ(last_message, c.message) << c.name;
    expect_heap_given_back();
  }
}

TEST_F(UnpackXz, TooSmallAHeapIsReportedAsOutOfMemory) {
  // SetUp has already allowed the full 64 KiB. Lowering the end leaves 2048 bytes, too few for the
  // decoder even with a 100-byte payload.
  heap_end = heap_start + 2048;
  Bytes out;
  EXPECT_EQ(unpack(xz(kernel_like(100), "--check=crc32"), out, 100), -1);
  EXPECT_EQ(last_message, "XZ decompressor ran out of memory");
  EXPECT_EQ(live_count, 0) << "blocks already taken must be given back";
}

TEST_F(UnpackXz, RepeatedCallsReuseTheHeapAndRebuildTheSameTable) {
  const Bytes data = kernel_like(3000);
  const Bytes stream = xz(data, "--check=crc32 --arm --lzma2=preset=6");
  Bytes out;
  ASSERT_EQ(unpack(stream, out, data.size()), 0);
  // Copied out because the next call may write the same global table. There is no SetUp between
  // the two calls, so the second one runs on the heap as the first left it.
  const std::vector<uint32_t> first(crc32_table, crc32_table + 256);
  ASSERT_EQ(unpack(stream, out, data.size()), 0);
  EXPECT_EQ(std::vector<uint32_t>(crc32_table, crc32_table + 256), first);
  // The standard reflected CRC-32 table.
  EXPECT_EQ(crc32_table[1], 0x77073096u);
  EXPECT_EQ(crc32_table[255], 0x2D02EF8Du);
  expect_heap_given_back();
}

// Status 1 is the one row without a message. Status 0 is reported as a bug and not as success, and
// so is a value far outside the range, 0xFFFFFFFF.
TEST(XzStatusMessage, EveryStatusHasItsMessage) {
  const char *bug = "Bug in the XZ decompressor";
  const char *corrupt = "XZ-compressed data is corrupt";
  const struct {
    uint32_t status;
    const char *message;
  } table[] = {
      {0, bug},
      {1, nullptr},
      {2, bug},
      {3, "XZ decompressor ran out of memory"},
      {4, bug},
      {5, "Input is not in the XZ format (wrong magic bytes)"},
      {6, "Input was encoded with settings that are not supported by this XZ decoder"},
      {7, corrupt},
      {8, corrupt},
      {9, bug},
      {0xFFFFFFFF, bug},
  };
  for (const auto &row : table) {
    const char *got = xz_status_message(row.status);
    if (row.message == nullptr) {
      EXPECT_EQ(got, nullptr);
    } else {
      EXPECT_STREQ(got, row.message) << row.status;
    }
  }
}

}  // namespace
