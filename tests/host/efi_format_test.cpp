// The formatter: the shared case table, an oracle comparison of the integer
// conversions with the host's snprintf, the digit routines and field numbers.
#include <gtest/gtest.h>

#include <stdarg.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "../target/efi_format/format_cases.h"
#include "text/decimal_digits.h"
#include "text/format_text.h"
#include "visible_bytes.h"

// gtest names a failing case by its format.
void PrintTo(const format_case &c, std::ostream *out) {
  *out << "format " << visible(c.format, strlen(c.format)) << ", size " << c.size;
}

namespace {

// The fixture holds no state: the row comes from GetParam, so a row added to format_cases becomes
// another test without a change here.
class FormatTable : public ::testing::TestWithParam<format_case> {};

TEST_P(FormatTable, StoresExactlyTheExpectedBytes) {
  const format_case &c = GetParam();
  char buffer[format_case_buffer_size];
  // The outcome carries two separate facts, the returned count and the index of the first byte
  // that differs. Both are checked, since a right count can go with wrong bytes.
  const format_case_outcome outcome = run_format_case(c, buffer);
  EXPECT_EQ(outcome.result, c.result) << "format " << visible(c.format, strlen(c.format));
  // An index of -1 means no byte differed. The message shows one stored byte beyond stored_length,
  // so what follows the expected text can be seen as well.
  EXPECT_EQ(outcome.first_wrong_byte, -1)
      << "format " << visible(c.format, strlen(c.format)) << " size " << c.size << "\n stored "
      << visible(buffer, c.stored_length + 1) << "\n wanted "
      << visible(c.stored, c.stored_length);
}

INSTANTIATE_TEST_SUITE_P(Cases, FormatTable, ::testing::ValuesIn(format_cases),
                         [](const ::testing::TestParamInfo<format_case> &info) {
                           // gtest accepts only letters, digits and underscores in these names and
                           // wants them unique, so the row's index is used; a format such as "%5d"
                           // could not be.
                           return "case_" + std::to_string(info.index);
                         });

// Integer conversions whose rules agree with the C library's are checked
// against it over flags, widths, precisions, length modifiers and values that
// sit on every boundary of the base-10000 pieces.
std::vector<uint64_t> boundary_values() {
  // These sit where a digit is gained in octal or hexadecimal, and where the hh, h and 32-bit
  // conversions change sign or drop bits.
  std::vector<uint64_t> v = {0, 1, 7, 8, 9, 15, 16, 0x7f, 0x80, 0xff, 0x100, 0x7fff, 0x8000,
                             0xffff, 0x10000, 0x7fffffff, 0x80000000, 0xffffffff};
  for (uint64_t p = 10; p != 0 && p <= 10000000000000000000u; p *= 10) {
    v.push_back(p - 1);
    v.push_back(p);
    // 10^19 is the largest power of ten in 64 bits. Another multiplication would wrap to
    // 7766279631452241920, which passes the loop condition, so the loop has to end here.
    if (p == 10000000000000000000u) break;
  }
  for (int shift = 16; shift < 64; shift += 16) {
    v.push_back((uint64_t{1} << shift) - 1);
    v.push_back(uint64_t{1} << shift);
    v.push_back((uint64_t{1} << shift) * 9999);  // large pieces in every position
  }
  v.push_back(~uint64_t{0} >> 1);
  v.push_back(uint64_t{1} << 63);
  v.push_back(~uint64_t{0});
  v.push_back(0xFFFF0000FFFF0000);
  v.push_back(0x0000FFFF0000FFFF);
  uint64_t x = 0x9E3779B97F4A7C15;  // fixed seed: the run is the same every time
  for (int i = 0; i < 24; ++i) {
    // The product wraps modulo 2^64, which is well defined for unsigned values and gives the same
    // sequence on any host.
    x = x * 6364136223846793005u + 1442695040888963407u;
    v.push_back(x);
    // With i at most 23, the shift spreads the samples over lengths from 64 bits down to 41 bits.
    v.push_back(x >> (i % 64));
  }
  // The size is read once, before the vector grows; testing v.size() on each turn would never end.
  // Negation is modulo 2^64, so 7 adds the bit pattern of -7.
  for (size_t i = 0, n = v.size(); i < n; ++i) v.push_back(0 - v[i]);
  return v;
}

// The argument's size has to match what the format reads from the variable arguments: 64 bits for
// ll, the low 32 bits for the other lengths.
std::string ours(const char *format, bool wide, uint64_t value) {
  char buffer[128];
  const int32_t n = wide ? format_text(buffer, sizeof buffer, format, value)
                         : format_text(buffer, sizeof buffer, format, static_cast<uint32_t>(value));
  EXPECT_GE(n, 0);
  EXPECT_LT(n, static_cast<int32_t>(sizeof buffer));
  // A negative result becomes an empty string, because cast to size_t it would be an enormous
  // length. The mismatch is then reported by the caller's comparison.
  return std::string(buffer, n < 0 ? 0 : static_cast<size_t>(n));
}

std::string theirs(const char *format, bool wide, uint64_t value) {
  char buffer[128];
  const int n = wide ? snprintf(buffer, sizeof buffer, format, static_cast<unsigned long long>(value))
                     : snprintf(buffer, sizeof buffer, format, static_cast<unsigned>(value));
  return std::string(buffer, n < 0 ? 0 : static_cast<size_t>(n));
}

TEST(FormatOracle, IntegerConversionsMatchTheCLibrary) {
  const char *const flag_sets[] = {"", "-", "+", " ", "0", "-+", "+0", " 0", "#", "#0", "-#"};
  // Width 25 exceeds precision 22, so together they need zeros from the precision and padding from
  // the width in one field. Precision 22 is also the octal length of the largest 64-bit value.
  const char *const widths[] = {"", "5", "25"};
  const char *const precisions[] = {"", ".0", ".3", ".22"};
  const char *const lengths[] = {"hh", "h", "", "l", "ll"};
  const char conversions[] = {'d', 'i', 'u', 'o', 'x', 'X'};
  const std::vector<uint64_t> values = boundary_values();

  int mismatches = 0;
  for (const char *flags : flag_sets) {
    const bool alternative = strchr(flags, '#') != nullptr;
    for (const char *width : widths) {
      for (const char *precision : precisions) {
        for (const char *length : lengths) {
          for (const char conversion : conversions) {
            // The C library gives hexadecimal 0 no prefix; ours writes 0x0.
            const bool hex = conversion == 'x' || conversion == 'X';
            // C leaves '#' undefined for d, i and u, so there is no reference output to compare
            // with. Of 3960 combinations this drops 540.
            if (alternative && conversion != 'o' && !hex) continue;
            const std::string format =
                std::string("%") + flags + width + precision + length + conversion;
            const bool wide = strcmp(length, "ll") == 0;
            // The mask keeps the bits that the length modifier lets through. "%#hhx" of 0x100
            // prints a zero, so the test for the skipped hexadecimal zero must look at the masked
            // value.
            const uint64_t mask = wide                         ? ~uint64_t{0}
                                  : strcmp(length, "hh") == 0 ? 0xFF
                                  : strcmp(length, "h") == 0  ? 0xFFFF
                                                              : 0xFFFFFFFF;
            for (const uint64_t value : values) {
              if (alternative && hex && (value & mask) == 0) continue;
              const std::string got = ours(format.c_str(), wide, value);
              const std::string want = theirs(format.c_str(), wide, value);
              // The counter moves on mismatches alone. The first ten are printed in full, and the
              // final check still fails with the total.
              if (got != want && ++mismatches <= 10) {
                ADD_FAILURE() << format << " of " << value << ": got \"" << got << "\", want \""
                              << want << "\"";
              }
            }
          }
        }
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(FormatOracle, TextConversionsMatchTheCLibrary) {
  const char *const formats[] = {"%s", "%5s", "%-5s", "%.0s", "%.2s", "%8.3s", "%-8.3s",
                                 "%*s", "%-*s", "%.*s", "%c", "%4c", "%-4c"};
  const char *const texts[] = {"", "a", "abc", "abcdefghij"};
  for (const char *format : formats) {
    for (const char *text : texts) {
      char got[64];
      char want[64];
      int32_t n;
      int m;
      // Formats with '*' take an int before the text. The 3 acts as the width in "%*s" and as the
      // precision in "%.*s".
      if (strchr(format, '*') != nullptr) {
        n = format_text(got, sizeof got, format, 3, text);
        m = snprintf(want, sizeof want, format, 3, text);
      } else if (strchr(format, 'c') != nullptr) {
        // The empty text is replaced by 'z': a NUL stored by %c would end the string comparison
        // early and hide whatever came after it.
        n = format_text(got, sizeof got, format, text[0] == 0 ? 'z' : text[0]);
        m = snprintf(want, sizeof want, format, text[0] == 0 ? 'z' : text[0]);
      } else {
        n = format_text(got, sizeof got, format, text);
        m = snprintf(want, sizeof want, format, text);
      }
      EXPECT_EQ(n, m) << format << " of \"" << text << "\"";
      EXPECT_STREQ(got, want) << format << " of \"" << text << "\"";
    }
  }
}

TEST(FormatBounds, HugeWidthsAreCountedButStoredOnlyInsideTheBuffer) {
  struct {
    const char *format;
    int32_t star;
    int32_t result;
    char fill;
  } const cases[] = {
      {"%2147483647d", 0, 2147483647, ' '},
      {"%-2147483647d", 0, 2147483647, '7'},  // the digit first, then spaces
      {"%*d", -2147483647 - 1, INT32_MIN, '7'},   // 2^31 columns, align left
      {"%0*d", 2000000000, 2000000000, '0'},
  };
  for (const auto &c : cases) {
    char buffer[20];
    // The pattern makes a stray write visible. The formatter is told 16 of the 20 bytes, so the
    // last four must keep 0x55.
    memset(buffer, 0x55, sizeof buffer);
    const int32_t n = strchr(c.format, '*') != nullptr ? format_text(buffer, 16, c.format, c.star, 7)
                                                       : format_text(buffer, 16, c.format, 7);
    EXPECT_EQ(n, c.result) << c.format;
    EXPECT_EQ(buffer[0], c.fill) << c.format;
    EXPECT_EQ(buffer[15], '\0') << c.format;
    for (int i = 16; i < 20; ++i) EXPECT_EQ(buffer[i], 0x55) << c.format << " wrote past size";
  }
}

TEST(FormatBounds, PositionSaturatesInsteadOfWrapping) {
  // Three fields of 2^31 - 1 columns need more than 2^32 bytes: the count must
  // not wrap to a small number that would make the cut text look complete.
  char buffer[8];
  // The full count is 3 * 2147483647 + 1 = 6442450942. Wrapped at 2^32 it would be 2147483646,
  // just low enough to fail the check below.
  const int32_t n = format_text(buffer, sizeof buffer, "%*d%*d%*dX", INT32_MAX, 1, INT32_MAX, 2,
                                INT32_MAX, 3);
  // A saturated count is negative as int32_t, hence the unsigned comparison.
  EXPECT_GT(static_cast<uint32_t>(n), uint32_t{INT32_MAX});
  EXPECT_STREQ(buffer, "       ");
}

TEST(DecimalDigits, FourDigitsForEveryValueBelowTenThousand) {
  for (uint32_t v = 0; v < 10000; ++v) {
    char digits[6] = {'#', '#', '#', '#', '#', '#'};
    // The digits go in front of the pointer, into digits[1] to digits[4]. The '#' on either side
    // shows a write outside them: 42 must give "#0042#".
    char *const end = digits + 5;
    ASSERT_EQ(emit_four_digits(end, v), end);
    char want[8];
    snprintf(want, sizeof want, "#%04u#", v);
    ASSERT_EQ(std::string(digits, 6), want) << v;
  }
}

TEST(DecimalDigits, LowFourDigitsAndQuotientOverTheExactRange) {
  std::vector<uint32_t> values = {0, 1, 9999, 10000, 10001, 1125520955, 1128869998};
  for (uint32_t k = 1; k < 112886; k += 997) {
    // The pair straddles a change of quotient: for k = 1, 9999 gives quotient 0 and "9999", while
    // 10000 gives quotient 1 and "0000".
    values.push_back(k * 10000 - 1);
    values.push_back(k * 10000);
  }
  for (const uint32_t v : values) {
    // Exactly four bytes with no terminator, so the string below is built with an explicit length.
    char digits[4];
    EXPECT_EQ(emit_low_four_digits(digits + 4, v), v / 10000) << v;
    char want[8];
    snprintf(want, sizeof want, "%04u", v % 10000);
    EXPECT_EQ(std::string(digits, 4), want) << v;
  }
}

// A va_list can only be started inside a variadic function, so this wrapper turns the extra
// arguments into the pointer that read_field_number takes.
int32_t read_with_arguments(const char **position, ...) {
  va_list args;
  va_start(args, position);
  const int32_t n = read_field_number(position, &args);
  va_end(args);
  return n;
}

TEST(ReadFieldNumber, DigitsStarOrNothing) {
  struct {
    const char *text;
    int32_t star_argument;
    int32_t value;
    size_t consumed;
  } const cases[] = {
      {"123x", 0, 123, 3},
      {"0", 0, 0, 1},
      {"4294967297d", 0, 1, 10},  // wraps modulo 2^32
      {"2147483648d", 0, INT32_MIN, 10},
      {"*d", -7, -7, 1},
      {"*5", 9, 9, 1},  // the digits after '*' stay
      {"x", 0, 0, 0},
      {"", 0, 0, 0},
  };
  for (const auto &c : cases) {
    // The reader advances this copy, and its distance from the start is the consumed count. That
    // distance tells "0" from an absent number, as both return 0.
    const char *position = c.text;
    // The extra argument is passed in each row, though only the rows with '*' expect it back as
    // the value.
    EXPECT_EQ(read_with_arguments(&position, c.star_argument), c.value) << c.text;
    EXPECT_EQ(static_cast<size_t>(position - c.text), c.consumed) << c.text;
  }
}

}  // namespace
