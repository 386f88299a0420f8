// The formatter's table of cases, run by the host suite and, unchanged, by a
// program on an emulated ARM core, where variadic arguments are laid out as
// the firmware's callers lay them out (a 64-bit argument on the next 8-aligned
// slot). Freestanding: no C library.
#pragma once

#include <stdint.h>

#include "text/format_text.h"

struct format_case {
  const char *format;        // shown when the case fails
  uint32_t size;             // buffer size handed to the formatter
  const char *stored;        // expected first bytes of the buffer
  uint32_t stored_length;    // how many of them; the rest must stay untouched
  int32_t result;
  int32_t (*run)(char *buffer, uint32_t size);
};

// Bytes the formatter must not write: the buffer is filled with this first.
#define UNTOUCHED "\xAA"
constexpr char untouched_byte = '\xAA';
constexpr uint32_t format_case_buffer_size = 96;

// expect: the bytes stored, its literal terminator being the stored one.
#define FORMAT_CASE_SIZED(size_, expect, result_, fmt, ...)                          \
  format_case {                                                                    \
    fmt, size_, expect, (size_) == 0 ? 0 : static_cast<uint32_t>(sizeof(expect)),   \
        result_, [](char *b, uint32_t s) { return format_text(b, s, fmt, ##__VA_ARGS__); } \
  }
#define FORMAT_CASE(expect, fmt, ...) \
  FORMAT_CASE_SIZED(64, expect, static_cast<int32_t>(sizeof(expect) - 1), fmt, ##__VA_ARGS__)

inline constexpr char16_t utf16_a_e_acute_b[] = {'A', 0xE9, 'B', 0};
inline constexpr char16_t utf16_smiley[] = {0xD83D, 0xDE00, 0};  // U+1F600
inline constexpr char16_t utf16_lone_high_then_a[] = {0xD83D, 'A', 0};
inline constexpr char16_t utf16_lone_low[] = {0xDE00, 0};
inline constexpr char16_t utf16_mixed[] = {'x', 0x20AC, 0xD83D, 0xDE00, 0x7FF, 0};

inline constexpr uint64_t all_ones = ~uint64_t{0};

inline constexpr format_case format_cases[] = {
    // Alternative form, width, zero fill, sign.
    FORMAT_CASE("0x0", "%#x", 0),
    FORMAT_CASE("0XFF", "%#X", 255),
    FORMAT_CASE("010", "%#o", 8),
    FORMAT_CASE("0", "%#o", 0),
    FORMAT_CASE("0", "%#.0o", 0),
    FORMAT_CASE("", "%#.0x", 0),
    FORMAT_CASE("  0xa", "%#5x", 10),
    FORMAT_CASE("0x00000a", "%#08x", 10),
    FORMAT_CASE("   42", "%5d", 42),
    FORMAT_CASE("42   ", "%-5d", 42),
    FORMAT_CASE("00042", "%05d", 42),
    FORMAT_CASE("42   ", "%-05d", 42),
    FORMAT_CASE("+42", "%+d", 42),
    FORMAT_CASE(" 42", "% d", 42),
    FORMAT_CASE("+42", "% +d", 42),
    FORMAT_CASE("+0042", "%+05d", 42),
    FORMAT_CASE("-0042", "%05d", -42),
    FORMAT_CASE("42", "%+u", 42),
    FORMAT_CASE("", "%.0d", 0),
    FORMAT_CASE("     ", "%5.0d", 0),
    FORMAT_CASE("+", "%+.0d", 0),
    FORMAT_CASE("007", "%.3d", 7),
    FORMAT_CASE("  007", "%5.3d", 7),
    FORMAT_CASE("  007", "%05.3d", 7),
    FORMAT_CASE("-007", "%.3d", -7),
    FORMAT_CASE("42   ", "%*d", -5, 42),
    FORMAT_CASE("   42", "%*d", 5, 42),
    FORMAT_CASE("42", "%.*d", -3, 42),
    FORMAT_CASE("  042", "%*.*d", 5, 3, 42),
    // Integer widths and the extremes.
    FORMAT_CASE("-2147483648", "%d", 0x80000000u),
    FORMAT_CASE("4294967295", "%u", 0xFFFFFFFFu),
    FORMAT_CASE("-1", "%i", -1),
    FORMAT_CASE("-1", "%lld", all_ones),
    FORMAT_CASE("18446744073709551615", "%llu", all_ones),
    FORMAT_CASE("-9223372036854775808", "%lld", uint64_t{1} << 63),
    FORMAT_CASE("9223372036854775807", "%lld", ~uint64_t{0} >> 1),
    FORMAT_CASE("10000000000000000000", "%llu", uint64_t{10000000000000000000u}),
    FORMAT_CASE("9999999999999999999", "%llu", uint64_t{9999999999999999999u}),
    FORMAT_CASE("4294967296", "%llu", uint64_t{1} << 32),
    FORMAT_CASE("281474976710656", "%llu", uint64_t{1} << 48),
    FORMAT_CASE("100000000", "%u", 100000000u),
    FORMAT_CASE("99990000", "%u", 99990000u),
    FORMAT_CASE("1777777777777777777777", "%llo", all_ones),
    FORMAT_CASE("01777777777777777777777", "%#llo", all_ones),
    FORMAT_CASE("ffffffffffffffff", "%llx", all_ones),
    FORMAT_CASE("0XDEADBEEF", "%#X", 0xDEADBEEFu),
    FORMAT_CASE("deadbeef", "%x", 0xDEADBEEFu),
    FORMAT_CASE("ffffffff", "%lx", 0xFFFFFFFFu),
    FORMAT_CASE("32767", "%hd", 98303),
    FORMAT_CASE("-1", "%hhd", 511),
    FORMAT_CASE("255", "%hhu", 511),
    FORMAT_CASE("-128", "%hhd", 0x80),
    FORMAT_CASE("1", "%hu", 65537),
    // A 64-bit argument takes the next 8-aligned slot, wherever it stands.
    FORMAT_CASE("1 81985529216486895", "%d %llu", 1, uint64_t{0x0123456789ABCDEF}),
    FORMAT_CASE("81985529216486895 2", "%llu %d", uint64_t{0x0123456789ABCDEF}, 2),
    FORMAT_CASE("1 2 81985529216486895 3", "%d %d %llu %d", 1, 2, uint64_t{0x0123456789ABCDEF}, 3),
    FORMAT_CASE("1 fedcba9876543210 2 -2", "%d %llx %d %lld", 1, uint64_t{0xFEDCBA9876543210}, 2,
                uint64_t{0} - 2),
    FORMAT_CASE("0000abcd 7", "%llp %d", 0xABCDu, 7),  // p takes one slot whatever the modifier
    // Texts and characters.
    FORMAT_CASE("(null)", "%s", nullptr),
    FORMAT_CASE("", "%.3s", nullptr),
    FORMAT_CASE("(null)", "%.6s", nullptr),
    FORMAT_CASE("    (null)", "%10s", nullptr),
    FORMAT_CASE("(null)", "%ls", nullptr),
    FORMAT_CASE("   ab|ab   |a", "%5s|%-5s|%.1s", "ab", "ab", "ab"),
    FORMAT_CASE("ab", "%.*s", 2, "abcdef"),
    FORMAT_CASE("   ab", "%05s", "ab"),
    FORMAT_CASE("x  xx |", "%c%3c%-2c|", 'x', 'x', 'x'),
    FORMAT_CASE("\0", "%c", 0),
    FORMAT_CASE("", "%lc", 0),
    FORMAT_CASE("\xEF\xBF\xBD", "%lc", 0xD83D),
    FORMAT_CASE("   \xC3\xA9", "%5lc", 0xE9),
    FORMAT_CASE("\xE2\x82\xAC", "%lc", 0x120AC),  // the low 16 bits only
    FORMAT_CASE("00001234", "%p", 0x1234u),
    FORMAT_CASE("0x00001234", "%#p", 0x1234u),
    FORMAT_CASE("1234", "%.2p", 0x1234u),
    FORMAT_CASE("  00001234", "%10p", 0x1234u),
    FORMAT_CASE("0000001234", "%010p", 0x1234u),
    FORMAT_CASE("ffffffff", "%p", 0xFFFFFFFFu),
    // UTF-16 texts as UTF-8: precision and width count bytes.
    FORMAT_CASE("A\xC3\xA9" "B", "%ls", utf16_a_e_acute_b),
    FORMAT_CASE("A", "%.2ls", utf16_a_e_acute_b),
    FORMAT_CASE("A\xC3\xA9", "%.3ls", utf16_a_e_acute_b),
    FORMAT_CASE(" A\xC3\xA9" "B", "%5ls", utf16_a_e_acute_b),
    FORMAT_CASE("A\xC3\xA9" "B  |", "%-6ls|", utf16_a_e_acute_b),
    FORMAT_CASE("", "%.3ls", utf16_smiley),
    FORMAT_CASE("\xF0\x9F\x98\x80", "%.4ls", utf16_smiley),
    FORMAT_CASE("", "%.3ls", utf16_lone_high_then_a),
    FORMAT_CASE("\xEF\xBF\xBD" "A", "%.4ls", utf16_lone_high_then_a),
    FORMAT_CASE("\xEF\xBF\xBD", "%ls", utf16_lone_low),
    FORMAT_CASE("x\xE2\x82\xAC\xF0\x9F\x98\x80\xDF\xBF", "%ls", utf16_mixed),
    // The end of the format and unsupported conversions.
    FORMAT_CASE("100%", "100%%"),
    FORMAT_CASE("ab", "ab%zd cd", 1),
    FORMAT_CASE("ab", "ab%"),
    FORMAT_CASE("a", "a% %b"),
    FORMAT_CASE("a", "a%5%b"),
    FORMAT_CASE("x", "x%jd", 1),
    FORMAT_CASE("x", "x%Lf", 1),
    FORMAT_CASE("x", "x%lhd", 1),
    // Cut output: the result is what the whole text needs.
    FORMAT_CASE_SIZED(0, "", 5, "Hello"),
    FORMAT_CASE_SIZED(6, "Hello", 11, "Hello world"),
    FORMAT_CASE_SIZED(1, "", 3, "%d", 123),
    FORMAT_CASE_SIZED(4, "   ", 10, "%10d", 5),
    FORMAT_CASE_SIZED(3, "A\0", 4, "%ls", utf16_a_e_acute_b),
    FORMAT_CASE_SIZED(4, "A\xC3\xA9", 4, "%ls", utf16_a_e_acute_b),
    FORMAT_CASE_SIZED(4, "\0" UNTOUCHED UNTOUCHED, 4, "%ls", utf16_smiley),
    FORMAT_CASE_SIZED(5, "\xF0\x9F\x98\x80", 4, "%ls", utf16_smiley),
    FORMAT_CASE_SIZED(4, "ab\0", 5, "ab%ls", utf16_lone_low),
    FORMAT_CASE_SIZED(2, "\xC3", 2, "%s", "\xC3\xA9"),  // s texts are cut anywhere
};

struct format_case_outcome {
  int32_t result;
  int32_t first_wrong_byte;  // -1 when the buffer is as expected
};

// Runs one case in a buffer prefilled with untouched bytes and compares the
// whole buffer: the stored bytes, then nothing written behind them.
inline format_case_outcome run_format_case(const format_case &c,
                                           char (&buffer)[format_case_buffer_size]) {
  for (char &b : buffer) b = untouched_byte;
  format_case_outcome outcome{c.run(buffer, c.size), -1};
  for (uint32_t i = 0; i < format_case_buffer_size && outcome.first_wrong_byte < 0; ++i) {
    const char expected = i < c.stored_length ? c.stored[i] : untouched_byte;
    if (buffer[i] != expected) outcome.first_wrong_byte = static_cast<int32_t>(i);
  }
  return outcome;
}
