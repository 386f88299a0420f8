/*
 * Reads numbers at the very start of a text, skipping no white space and reporting no error:
 * without digits the value is 0, and the end pointer shows where reading stopped. The signed and
 * the suffixed reader both build on scan_unsigned_value.
 */
#include "text/char_class.h"
#include "text/text_scan.h"

namespace {

constexpr char lower_bit = 0x20;

bool is_hex_prefix(const char *text) {
  return text[0] == '0' && (text[1] | lower_bit) == 'x';
}

uint32_t digit_value(char c) {
  if (c >= '0' && c <= '9') return static_cast<uint32_t>(c - '0');
  return static_cast<uint32_t>((c | lower_bit) - 'a' + 10);
}

}  // namespace

uint64_t scan_unsigned_value(const char *text, const char **end, uint32_t base) {
  if (base == 0) {
    if (text[0] != '0') {
      base = 10;
    } else if (is_hex_prefix(text) && is_digit_candidate(text[2])) {
      // A digit must follow the prefix; "0xg" is read as octal instead, giving 0 with the end at
      // the x.
      base = 16;
      text += 2;
    } else {
      base = 8;  // the '0' is read as a digit
    }
  } else if (base == 16 && is_hex_prefix(text)) {
    text += 2;
  }

  uint64_t value = 0;
  for (; is_digit_candidate(*text); ++text) {
    const uint32_t digit = digit_value(*text);
    if (digit >= base) break;
    // Overflow wraps modulo 2^64.
    value = value * base + digit;
  }
  if (end != nullptr) *end = text;
  return value;
}

int32_t scan_signed_value(const char *text, const char **end, uint32_t base) {
  if (text[0] == '-') {
    const uint32_t magnitude = static_cast<uint32_t>(scan_unsigned_value(text + 1, end, base));
    // Negated as unsigned, so 2147483648 gives INT32_MIN without signed overflow.
    return static_cast<int32_t>(0u - magnitude);
  }
  return static_cast<int32_t>(static_cast<uint32_t>(scan_unsigned_value(text, end, base)));
}

uint64_t parse_size_with_suffix(const char *text, const char **end) {
  const char *p = text;
  uint64_t value = scan_unsigned_value(text, &p, 0);
  uint32_t shift = 0;
  // Hex digits are consumed first: "0x1e" is 30 without a suffix, while "10k" is 10 << 10 = 10240.
  switch (*p | lower_bit) {
    case 'k': shift = 10; break;
    case 'm': shift = 20; break;
    case 'g': shift = 30; break;
    case 't': shift = 40; break;
    case 'p': shift = 50; break;
    case 'e': shift = 60; break;
    default: break;
  }
  if (shift != 0) {
    value <<= shift;
    ++p;
  }
  if (end != nullptr) *end = p;
  return value;
}
