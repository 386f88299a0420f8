#include "text/decimal_digits.h"

namespace {

// v / 10 as (v * 0xCCD) >> 15, exact below 16389.
constexpr uint32_t divide_by_ten(uint32_t v) { return (v * 0xCCDu) >> 15; }
constexpr uint32_t divide_by_ten_limit = 16389;

// v / 10000 as the high word of v * 0x346DC5D7, shifted right by 11.
constexpr uint32_t divide_by_ten_thousand(uint32_t v) {
  return static_cast<uint32_t>((static_cast<uint64_t>(v) * 0x346DC5D7u) >> 32) >> 11;
}
constexpr uint32_t divide_by_ten_thousand_limit = 1128869999;

static_assert(divide_by_ten(9999) == 999 && divide_by_ten(divide_by_ten_limit - 1) == 1638,
              "the reciprocal of 10 covers four-digit values");
static_assert(divide_by_ten_thousand(divide_by_ten_thousand_limit - 1) == 112886 &&
                  divide_by_ten_thousand(9999) == 0 && divide_by_ten_thousand(10000) == 1,
              "the reciprocal of 10000 covers every partial sum");

// Base-10000 digits of 2^16, 2^32 and 2^48, lowest first: a 64-bit value in
// 16-bit pieces d0..d3 is sum(di * 2^(16 i)), so each base-10000 digit of the
// value is a small sum of products of the pieces with these.
constexpr uint32_t p16_0 = 5536, p16_1 = 6;
constexpr uint32_t p32_0 = 7296, p32_1 = 9496, p32_2 = 42;
constexpr uint32_t p48_0 = 656, p48_1 = 7671, p48_2 = 4749, p48_3 = 281;
static_assert(p16_1 * 10000u + p16_0 == 65536u, "");
static_assert((p32_2 * 10000ull + p32_1) * 10000ull + p32_0 == 1ull << 32, "");
static_assert(((p48_3 * 10000ull + p48_2) * 10000ull + p48_1) * 10000ull + p48_0 == 1ull << 48, "");

constexpr uint32_t piece_max = 0xFFFF;
// The largest partial sums, each with the largest carry from the sum below.
constexpr uint64_t q0_max = piece_max * (1ull + p16_0 + p32_0 + p48_0);
constexpr uint64_t q1_max = q0_max / 10000 + piece_max * (0ull + p16_1 + p32_1 + p48_1);
constexpr uint64_t q2_max = q1_max / 10000 + piece_max * (0ull + p32_2 + p48_2);
constexpr uint64_t q3_max = q2_max / 10000 + piece_max * uint64_t{p48_3};
static_assert(q0_max < divide_by_ten_thousand_limit && q1_max < divide_by_ten_thousand_limit &&
                  q2_max < divide_by_ten_thousand_limit && q3_max < divide_by_ten_thousand_limit,
              "every partial sum stays in the exact range of the reciprocal");
static_assert(q3_max / 10000 <= 1844, "the top carry fits four digits");

}  // namespace

char *emit_four_digits(char *end, uint32_t v) {
  char *p = end;
  for (int i = 0; i < 3; ++i) {
    const uint32_t q = divide_by_ten(v);
    *--p = static_cast<char>('0' + (v - q * 10));
    v = q;
  }
  *--p = static_cast<char>('0' + v);
  return end;
}

uint32_t emit_low_four_digits(char *end, uint32_t v) {
  const uint32_t q = divide_by_ten_thousand(v);
  emit_four_digits(end, v - q * 10000);
  return q;
}

char *emit_decimal_digits(char *end, uint64_t v) {
  const uint32_t d0 = static_cast<uint32_t>(v) & piece_max;
  const uint32_t d1 = static_cast<uint32_t>(v >> 16) & piece_max;
  const uint32_t d2 = static_cast<uint32_t>(v >> 32) & piece_max;
  const uint32_t d3 = static_cast<uint32_t>(v >> 48);

  char *p = end;
  uint32_t carry = emit_low_four_digits(p, d0 + p16_0 * d1 + p32_0 * d2 + p48_0 * d3);
  p -= 4;
  carry = emit_low_four_digits(p, carry + p16_1 * d1 + p32_1 * d2 + p48_1 * d3);
  p -= 4;
  carry = emit_low_four_digits(p, carry + p32_2 * d2 + p48_2 * d3);
  p -= 4;
  carry = emit_low_four_digits(p, carry + p48_3 * d3);
  p -= 4;
  emit_four_digits(p, carry);
  p -= 4;

  while (p != end && *p == '0') ++p;
  return p;
}
