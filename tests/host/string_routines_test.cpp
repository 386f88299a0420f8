// The image's memory and string routines against the host C library, over a
// grid of lengths and misalignments, plus the points where our contract is
// stricter than the usual one (unsigned compares, strnlen's bound).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

extern "C" {
void *tavro_memcpy(void *, const void *, size_t);
void *tavro_memmove(void *, const void *, size_t);
void *tavro_memset(void *, int, size_t);
int tavro_memcmp(const void *, const void *, size_t);
void *tavro_memchr(const void *, int, size_t);
size_t tavro_strlen(const char *);
size_t tavro_strnlen(const char *, size_t);
int tavro_strcmp(const char *, const char *);
char *tavro_strchr(const char *, int);
char *tavro_strrchr(const char *, int);
}

namespace {

// Neighbouring bytes differ by 37, or by 38 at each multiple of 8, so a copy that is off by one
// shows up. With seed 0, index 7 holds 259 mod 256 = 3 and index 8 holds 297 mod 256 = 41.
std::vector<unsigned char> pattern(size_t n, unsigned seed) {
  std::vector<unsigned char> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<unsigned char>(seed * 131 + i * 37 + (i >> 3));
  return v;
}

// The C standard fixes only the sign of a compare's result, so this reduces both sides to -1, 0 or
// 1 before they are matched against the host library.
int sign(int v) { return (v > 0) - (v < 0); }

TEST(StringRoutines, CopyAndSetMatchLibcOverLengthsAndAlignments) {
  for (size_t n = 0; n <= 40; ++n) {
    for (size_t dst_off = 0; dst_off < 4; ++dst_off) {
      for (size_t src_off = 0; src_off < 4; ++src_off) {
        // The 8 spare bytes leave room for offsets up to 3 and at least 5 bytes behind the range.
        // Comparing whole vectors then also catches writes just before or after it.
        auto src = pattern(n + 8, static_cast<unsigned>(n));
        auto ours = pattern(n + 8, 99), theirs = ours;
        EXPECT_EQ(tavro_memcpy(ours.data() + dst_off, src.data() + src_off, n), ours.data() + dst_off);
        std::memcpy(theirs.data() + dst_off, src.data() + src_off, n);
        EXPECT_EQ(ours, theirs) << "memcpy n=" << n;

        ours = theirs = pattern(n + 8, 5);
        // Only the low byte of the value may be used: 0x1A5 has to fill with 0xA5, which is what
        // the host's memset is given.
        EXPECT_EQ(tavro_memset(ours.data() + dst_off, 0x1A5, n), ours.data() + dst_off);
        std::memset(theirs.data() + dst_off, 0xA5, n);
        EXPECT_EQ(ours, theirs) << "memset n=" << n;
      }
    }
  }
}

TEST(StringRoutines, MemmoveHandlesEveryOverlap) {
  // Shift a window by -9..+9 bytes inside one buffer, for many lengths.
  for (size_t n = 0; n <= 24; ++n) {
    for (int shift = -9; shift <= 9; ++shift) {
      auto ours = pattern(48, static_cast<unsigned>(n)), theirs = ours;
      // The destination starts between 3 and 21, so the longest move ends at 21 + 24 = 45, inside
      // the 48 bytes. Shifts of both signs are needed because an upward overlap breaks a plain
      // forward copy and a downward one breaks a backward copy.
      const size_t src = 12, dst = static_cast<size_t>(12 + shift);
      EXPECT_EQ(tavro_memmove(ours.data() + dst, ours.data() + src, n), ours.data() + dst);
      std::memmove(theirs.data() + dst, theirs.data() + src, n);
      EXPECT_EQ(ours, theirs) << "n=" << n << " shift=" << shift;
    }
  }
}

TEST(StringRoutines, ComparesTreatBytesAsUnsigned) {
  const unsigned char a[] = {0x80}, b[] = {0x01};
  // The exact byte difference is expected, not just a sign: 128 - 1 = 127. Bytes read as signed
  // would give -128 - 1 = -129.
  EXPECT_EQ(tavro_memcmp(a, b, 1), 127);
  EXPECT_EQ(tavro_memcmp(b, a, 1), -127);
  EXPECT_EQ(tavro_memcmp(nullptr, nullptr, 0), 0);
  EXPECT_EQ(tavro_strcmp("a", ""), 97);
  EXPECT_EQ(tavro_strcmp("", "a"), -97);
  EXPECT_EQ(tavro_strcmp("\xff", "\x01"), 254);
  EXPECT_EQ(tavro_strcmp("same", "same"), 0);
  // Beyond the stricter cases, the sign agrees with libc over a grid.
  for (size_t n = 1; n <= 12; ++n) {
    for (size_t diff = 0; diff <= n; ++diff) {
      auto x = pattern(n, 3), y = x;
      // When diff equals n the buffers stay equal. At index 0 the byte 0x89 becomes 0x19, which is
      // smaller unsigned but larger signed, so a signed compare gets the wrong sign.
      if (diff < n) y[diff] = static_cast<unsigned char>(y[diff] + 0x90);
      EXPECT_EQ(sign(tavro_memcmp(x.data(), y.data(), n)), sign(std::memcmp(x.data(), y.data(), n)));
    }
  }
}

TEST(StringRoutines, ScansStopAtTheirBounds) {
  const char ten[] = "0123456789";
  EXPECT_EQ(tavro_strlen(ten), 10u);
  EXPECT_EQ(tavro_strlen(""), 0u);
  // strnlen reads at most max bytes: a buffer with no NUL at all is fine.
  const char no_nul[4] = {'a', 'b', 'c', 'd'};
  EXPECT_EQ(tavro_strnlen(no_nul, 4), 4u);
  EXPECT_EQ(tavro_strnlen(ten, 4), 4u);
  EXPECT_EQ(tavro_strnlen(ten, 20), 10u);
  EXPECT_EQ(tavro_strnlen(nullptr, 0), 0u);
  EXPECT_EQ(tavro_memchr(no_nul, 'd', 4), no_nul + 3);
  // The match sits at index 3, just outside a bound of 3, so it must not be found.
  EXPECT_EQ(tavro_memchr(no_nul, 'd', 3), nullptr);
  EXPECT_EQ(tavro_memchr(no_nul, 'a', 0), nullptr);
  EXPECT_EQ(tavro_memchr(no_nul, 0x100 + 'b', 4), no_nul + 1);
}

TEST(StringRoutines, CharacterSearchesUseTheLowByteAndFindTheTerminator) {
  const char s[] = "abca";
  struct Case {
    int c;
    const char *first, *last;
  } cases[] = {
      {'a', s, s + 3},     {0x100 + 'b', s + 1, s + 1}, {'x', nullptr, nullptr},
      {0, s + 4, s + 4},   {0x100, s + 4, s + 4},
  };
  // The 'a' at both ends of the string tells the first match from the last. Searching for 0, or
  // for 0x100 whose low byte is 0, yields the terminator's address s + 4 and not null.
  for (const auto &c : cases) {
    EXPECT_EQ(tavro_strchr(s, c.c), c.first) << c.c;
    EXPECT_EQ(tavro_strrchr(s, c.c), c.last) << c.c;
  }
}

}  // namespace
