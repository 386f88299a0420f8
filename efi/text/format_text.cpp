#include "text/format_text.h"

#include <string.h>

#include "text/decimal_digits.h"

extern const char digit_characters[16] = {'0', '1', '2', '3', '4', '5', '6', '7',
                                          '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'};

namespace {

// Conversion flags, cleared at the start of every conversion.
enum conversion_flag : uint8_t {
  fill_with_zeros = 0x01,
  value_is_signed = 0x02,
  force_plus = 0x04,
  blank_for_plus = 0x08,
  align_left = 0x10,
  lower_case_digits = 0x20,
  alternative_form = 0x40,
  utf16_argument = 0x80,
};

constexpr uint8_t without(uint8_t flags, uint8_t bits) {
  return static_cast<uint8_t>(flags & ~bits);
}

enum length_modifier : uint8_t { length_none, length_hh, length_h, length_l, length_ll };

constexpr int32_t precision_absent = -1;
constexpr int32_t text_precision_unbounded = 0x7FFFFFFF;
constexpr int32_t pointer_precision = 8;
constexpr char null_text[] = "(null)";
constexpr uint32_t null_text_length = sizeof(null_text) - 1;
// The longest digit string: a 64-bit value in octal.
constexpr uint32_t digit_buffer_size = 22;
static_assert(digit_buffer_size * 3 >= 64, "22 octal digits hold 64 bits");
constexpr char16_t replacement_character = 0xFFFD;

struct output {
  char *buffer;
  uint32_t size;
  uint32_t pos;  // bytes produced so far; goes on counting past size
};

// pos saturates rather than wrapping, so a huge width can never bring the
// write position back into the buffer or make a cut text look complete.
void advance(output &o, uint32_t n) {
  const uint32_t next = o.pos + n;
  o.pos = next < o.pos ? UINT32_MAX : next;
}

void emit_byte(output &o, char c) {
  if (o.pos < o.size) o.buffer[o.pos] = c;
  advance(o, 1);
}

void emit_bytes(output &o, const char *bytes, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) emit_byte(o, bytes[i]);
}

// Stores only what lands inside the buffer and counts the rest at once, so a
// width near 2^31 costs no more than the buffer size.
void emit_repeated(output &o, char c, int64_t count) {
  while (count > 0 && o.pos < o.size) {
    o.buffer[o.pos] = c;
    advance(o, 1);
    --count;
  }
  while (count > 0) {
    const uint32_t step = count > INT32_MAX ? INT32_MAX : static_cast<uint32_t>(count);
    advance(o, step);
    count -= step;
  }
}

constexpr bool is_high_surrogate(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
constexpr bool is_low_surrogate(uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }
constexpr bool is_surrogate(uint32_t u) { return u >= 0xD800 && u <= 0xDFFF; }

struct utf16_character {
  uint32_t code_point;
  uint32_t units;  // 1, or 2 for a surrogate pair
  uint32_t bytes;  // length of its UTF-8 form
};

// The character at text (not the 0 unit); an unpaired surrogate reads as U+FFFD.
// room is how many bytes the caller may still take: the unit after a high
// surrogate is read only when a 4-byte pair would fit, since a text without a
// terminator (load options) may end right after it.
utf16_character read_utf16_character(const char16_t *text, uint32_t room) {
  const uint32_t u = text[0];
  if (u < 0x80) return {u, 1, 1};
  if (u < 0x800) return {u, 1, 2};
  if (is_high_surrogate(u) && room >= 4 && is_low_surrogate(text[1])) {
    return {0x10000 + ((u - 0xD800) << 10) + (text[1] - 0xDC00u), 2, 4};
  }
  if (is_surrogate(u)) return {replacement_character, 1, 3};
  return {u, 1, 3};
}

// UTF-8 length of the whole characters of text that fit in limit bytes. A
// high surrogate needs room for four bytes even when no low one follows. The
// limit is tested before a unit is read: a text without a terminator ends
// where the precision does.
uint32_t utf16_field_length(const char16_t *text, uint32_t limit) {
  uint32_t n = 0;
  while (n < limit && *text != 0) {
    const uint32_t room = limit - n;
    if (is_high_surrogate(*text) && room < 4) break;
    const utf16_character ch = read_utf16_character(text, room);
    if (ch.bytes > room) break;
    n += ch.bytes;
    text += ch.units;
  }
  return n;
}

// A multi-byte sequence is stored only when the byte after it is still inside
// the buffer: the terminator then never lands on it, and a cut text never ends
// in part of a character. Otherwise its first byte becomes a NUL.
void emit_utf8_character(output &o, uint32_t cp, uint32_t bytes) {
  if (bytes == 1) {
    emit_byte(o, static_cast<char>(cp));
    return;
  }
  if (o.pos < o.size && o.size - o.pos > bytes) {
    char *p = o.buffer + o.pos;
    switch (bytes) {
      case 2:
        p[0] = static_cast<char>(0xC0 | (cp >> 6));
        break;
      case 3:
        p[0] = static_cast<char>(0xE0 | (cp >> 12));
        p[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        break;
      default:
        p[0] = static_cast<char>(0xF0 | (cp >> 18));
        p[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        p[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        break;
    }
    p[bytes - 1] = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (o.pos < o.size) {
    o.buffer[o.pos] = '\0';
  }
  advance(o, bytes);
}

void emit_padding_before(output &o, uint8_t flags, int64_t pad) {
  if (!(flags & align_left)) emit_repeated(o, ' ', pad);
}

void emit_padding_after(output &o, uint8_t flags, int64_t pad) {
  if (flags & align_left) emit_repeated(o, ' ', pad);
}

void emit_text_field(output &o, uint8_t flags, int64_t width, const char *text, uint32_t length) {
  const int64_t pad = width - length;
  emit_padding_before(o, flags, pad);
  emit_bytes(o, text, length);
  emit_padding_after(o, flags, pad);
}

void emit_utf16_field(output &o, uint8_t flags, int64_t width, const char16_t *text,
                      int32_t precision) {
  const uint32_t length = utf16_field_length(text, static_cast<uint32_t>(precision));
  const int64_t pad = width - length;
  emit_padding_before(o, flags, pad);
  for (uint32_t produced = 0; produced < length;) {
    // The sizing took a pair only where four bytes were left, so this room
    // reads the same characters without looking past the last one.
    const utf16_character ch = read_utf16_character(text, length - produced);
    emit_utf8_character(o, ch.code_point, ch.bytes);
    text += ch.units;
    produced += ch.bytes;
  }
  emit_padding_after(o, flags, pad);
}

struct conversion {
  uint8_t flags;
  int64_t width;      // wider than a word: the sign and the prefix may take it below INT32_MIN
  int32_t precision;  // precision_absent when not given or negative
  length_modifier length;
};

uint64_t fetch_integer(const conversion &spec, va_list *args) {
  if (spec.length == length_ll) return va_arg(*args, uint64_t);
  const uint32_t word = va_arg(*args, uint32_t);
  if (spec.flags & value_is_signed) {
    int32_t v = static_cast<int32_t>(word);
    if (spec.length == length_hh) v = static_cast<int8_t>(word);
    if (spec.length == length_h) v = static_cast<int16_t>(word);
    return static_cast<uint64_t>(static_cast<int64_t>(v));
  }
  if (spec.length == length_hh) return static_cast<uint8_t>(word);
  if (spec.length == length_h) return static_cast<uint16_t>(word);
  return word;
}

// Digits of value, backwards from end; returns the first. None for 0.
char *emit_digits(char *end, uint64_t value, uint32_t base, bool lower) {
  char *first = end;
  if (value == 0) return first;
  if (base == 10) return emit_decimal_digits(end, value);
  if (base == 16) {
    const char lower_bit = lower ? 0x20 : 0;
    for (; value != 0; value >>= 4) *--first = static_cast<char>(digit_characters[value & 0xF] | lower_bit);
  } else {
    for (; value != 0; value >>= 3) *--first = static_cast<char>('0' + (value & 7));
  }
  return first;
}

void emit_number_field(output &o, conversion spec, uint32_t base, uint64_t value) {
  char sign = 0;
  if (spec.flags & value_is_signed) {
    if (static_cast<int64_t>(value) < 0) {
      sign = '-';
      value = 0 - value;  // the most negative value keeps its true magnitude
    } else if (spec.flags & force_plus) {
      sign = '+';
    } else if (spec.flags & blank_for_plus) {
      sign = ' ';
    }
  }
  if (sign != 0) spec.width -= 1;

  char digits[digit_buffer_size];
  char *const end = digits + digit_buffer_size;
  const char *first = emit_digits(end, value, base, spec.flags & lower_case_digits);
  const int64_t digit_count = end - first;

  int64_t length = spec.precision == precision_absent ? 1 : spec.precision;
  if (digit_count > length) length = digit_count;

  if (spec.flags & alternative_form) {
    if (base == 8) {
      if (digit_count == length) ++length;  // the leading zero
      spec.flags = without(spec.flags, alternative_form);
    } else if (length > 0) {
      spec.width -= 2;  // the prefix
    } else {
      spec.flags = without(spec.flags, alternative_form);
    }
  }
  if ((spec.flags & fill_with_zeros) && spec.width > length) length = spec.width;

  const int64_t pad = spec.width - length;
  emit_padding_before(o, spec.flags, pad);
  if (sign != 0) emit_byte(o, sign);
  if (spec.flags & alternative_form) {
    emit_byte(o, '0');
    emit_byte(o, (spec.flags & lower_case_digits) ? 'x' : 'X');
  }
  emit_repeated(o, '0', length - digit_count);
  emit_bytes(o, first, static_cast<uint32_t>(digit_count));
  emit_padding_after(o, spec.flags, pad);
}

void emit_string_conversion(output &o, const conversion &spec, va_list *args) {
  const int32_t precision =
      spec.precision == precision_absent ? text_precision_unbounded : spec.precision;
  const void *text = va_arg(*args, const void *);
  if (text == nullptr) {
    emit_text_field(o, spec.flags, spec.width, null_text,
                    precision >= static_cast<int32_t>(null_text_length) ? null_text_length : 0);
  } else if (spec.flags & utf16_argument) {
    emit_utf16_field(o, spec.flags, spec.width, static_cast<const char16_t *>(text), precision);
  } else {
    const char *bytes = static_cast<const char *>(text);
    emit_text_field(o, spec.flags, spec.width, bytes,
                    static_cast<uint32_t>(strnlen(bytes, static_cast<uint32_t>(precision))));
  }
}

void emit_character_conversion(output &o, const conversion &spec, va_list *args) {
  const uint32_t word = va_arg(*args, uint32_t);
  if (spec.flags & utf16_argument) {
    const char16_t text[2] = {static_cast<char16_t>(word & 0xFFFF), 0};
    emit_utf16_field(o, spec.flags, spec.width, text, text_precision_unbounded);
  } else {
    const char byte = static_cast<char>(word);
    emit_text_field(o, spec.flags, spec.width, &byte, 1);
  }
}

const char *read_flags(const char *f, uint8_t *flags) {
  for (;; ++f) {
    switch (*f) {
      case '-': *flags |= align_left; break;
      case '+': *flags |= force_plus; break;
      case ' ': *flags |= blank_for_plus; break;
      case '#': *flags |= alternative_form; break;
      case '0': *flags |= fill_with_zeros; break;
      default: return f;
    }
  }
}

const char *read_length_modifier(const char *f, length_modifier *length) {
  *length = length_none;
  if (*f == 'h') {
    ++f;
    *length = length_h;
    if (*f == 'h') {
      ++f;
      *length = length_hh;
    }
  } else if (*f == 'l') {
    ++f;
    *length = length_l;
    if (*f == 'l') {
      ++f;
      *length = length_ll;
    }
  }
  return f;
}

// One conversion, from the byte after its '%'. Returns false for a conversion
// character outside the set, which ends the output.
bool format_conversion(output &o, const char **format, va_list *args) {
  conversion spec{};
  const char *f = read_flags(*format, &spec.flags);

  const int32_t width = read_field_number(&f, args);
  spec.width = width;
  if (spec.width < 0) {
    spec.flags |= align_left;
    spec.width = -spec.width;
  }
  if (spec.flags & align_left) spec.flags = without(spec.flags, fill_with_zeros);

  spec.precision = precision_absent;
  if (*f == '.') {
    ++f;
    const int32_t precision = read_field_number(&f, args);
    if (precision >= 0) {
      spec.precision = precision;
      spec.flags = without(spec.flags, fill_with_zeros);
    }
  }

  f = read_length_modifier(f, &spec.length);
  const char c = *f++;
  *format = f;

  uint32_t base = 10;
  switch (c) {
    case 'c':
    case 's':
      spec.flags &= align_left;
      if (spec.length == length_l) spec.flags |= utf16_argument;
      if (c == 'c') {
        emit_character_conversion(o, spec, args);
      } else {
        emit_string_conversion(o, spec, args);
      }
      return true;
    case 'd':
    case 'i':
      spec.flags |= value_is_signed;
      spec.flags = without(spec.flags, alternative_form);
      break;
    case 'u':
      spec.flags = without(spec.flags, alternative_form);
      break;
    case 'o':
      base = 8;
      break;
    case 'x':
      spec.flags |= lower_case_digits;
      base = 16;
      break;
    case 'X':
      base = 16;
      break;
    case 'p':
      if (spec.precision == precision_absent) spec.precision = pointer_precision;
      spec.flags |= lower_case_digits;
      // Always one word, whatever the length modifier.
      emit_number_field(o, spec, 16, va_arg(*args, uint32_t));
      return true;
    default:
      return false;
  }
  emit_number_field(o, spec, base, fetch_integer(spec, args));
  return true;
}

}  // namespace

int32_t read_field_number(const char **position, va_list *args) {
  const char *p = *position;
  if (*p >= '0' && *p <= '9') {
    uint32_t value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) value = value * 10 + static_cast<uint32_t>(*p - '0');
    *position = p;
    return static_cast<int32_t>(value);
  }
  if (*p == '*') {
    *position = p + 1;
    return va_arg(*args, int32_t);
  }
  return 0;
}

int32_t format_text_va(char *buffer, uint32_t size, const char *format, va_list args_in) {
  va_list args;
  va_copy(args, args_in);
  output o{buffer, size, 0};
  for (const char *f = format;;) {
    const char c = *f++;
    if (c == '\0') break;
    if (c != '%') {
      emit_byte(o, c);
    } else if (*f == '%') {
      emit_byte(o, '%');
      ++f;
    } else if (!format_conversion(o, &f, &args)) {
      break;
    }
  }
  va_end(args);
  if (size != 0) buffer[o.pos < size ? o.pos : size - 1] = '\0';
  return static_cast<int32_t>(o.pos);
}

int32_t format_text(char *buffer, uint32_t size, const char *format, ...) {
  va_list args;
  va_start(args, format);
  const int32_t n = format_text_va(buffer, size, format, args);
  va_end(args);
  return n;
}
