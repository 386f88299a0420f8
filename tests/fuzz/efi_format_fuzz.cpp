// Fuzzes the formatter: any format, any buffer size, arguments that are safe
// to read both as numbers and as texts. Checks that nothing is written past
// the size (the buffer is exactly that large), that a terminator is always
// stored when the size is not 0, and that a UTF-16 argument cut by the buffer
// leaves only whole UTF-8 characters.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>

#include "fuzz_check.h"
#include "text/format_text.h"

namespace {

// Every argument is the address of a place in this arena, or NULL; the arena
// ends in a 0 unit, so %s and %ls stay inside it, while %d, %x and * read the
// addresses as numbers.
constexpr size_t arena_units = 1024;
char16_t arena[arena_units + 1];

// A format of at most 60 bytes takes at most 40 argument slots ("%*d" takes
// two per three bytes), so 48 arguments are never read past.
constexpr size_t max_format_length = 60;
constexpr size_t argument_count = 48;

struct input {
  const uint8_t *data;
  size_t size;
  uint8_t byte() {
    if (size == 0) return 0;
    --size;
    return *data++;
  }
};

// Whole, shortest-form UTF-8 characters only, none a surrogate.
bool is_valid_utf8(const char *text) {
  const auto *p = reinterpret_cast<const uint8_t *>(text);
  while (*p != 0) {
    const uint8_t c = *p;
    size_t n = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3
               : c >= 0xF0 && c <= 0xF4                 ? 4 : 0;
    if (n == 0) return false;
    uint32_t cp = n == 1 ? c : c & (0x7F >> n);
    for (size_t i = 1; i < n; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      cp = cp << 6 | (p[i] & 0x3F);
    }
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return false;
    if (cp >= 0xD800 && cp <= 0xDFFF) return false;
    p += n;
  }
  return true;
}

#define ARGS8(i) a[i], a[i + 1], a[i + 2], a[i + 3], a[i + 4], a[i + 5], a[i + 6], a[i + 7]

void fuzz_any_format(input &in) {
  const uint32_t size = in.byte() | (in.byte() & 1u) << 8;
  std::string format;
  for (size_t n = in.byte() % (max_format_length + 1); n != 0 && in.size != 0; --n) {
    format += static_cast<char>(in.byte());
  }
  const void *a[argument_count];
  for (auto &arg : a) {
    const uint8_t pick = in.byte();
    arg = pick == 0xFF ? nullptr : arena + (pick * 4 % arena_units);
  }

  std::unique_ptr<char[]> buffer(new char[size]);  // exactly size bytes
  const int32_t n = format_text(buffer.get(), size, format.c_str(), ARGS8(0), ARGS8(8), ARGS8(16),
                                ARGS8(24), ARGS8(32), ARGS8(40));
  static_assert(argument_count == 48, "");
  (void)n;
  if (size != 0) check(memchr(buffer.get(), 0, size) != nullptr, "terminated");
}

void fuzz_utf16_cut(input &in) {
  const uint32_t size = in.byte() | (in.byte() & 3u) << 8;
  const int32_t precision = in.byte() == 0 ? -1 : static_cast<int32_t>(in.byte() * 16 + in.byte() % 16);
  const int32_t width = in.byte() % 8;
  const char *const formats[] = {"%.*ls", "%*.*ls|", "ab%.*ls", "%-*.*ls"};
  const char *format = formats[in.byte() % 4];
  const bool with_width = strchr(format, '*') != strrchr(format, '*');

  std::unique_ptr<char[]> cut(new char[size]);
  static char whole[8192];
  const int32_t n = with_width ? format_text(cut.get(), size, format, width, precision, arena)
                               : format_text(cut.get(), size, format, precision, arena);
  const int32_t m = with_width ? format_text(whole, sizeof whole, format, width, precision, arena)
                               : format_text(whole, sizeof whole, format, precision, arena);
  check(n == m, "the result does not depend on the size");
  check(m >= 0 && static_cast<size_t>(m) < sizeof whole, "the whole text fits the large buffer");
  check(is_valid_utf8(whole), "UTF-16 becomes valid UTF-8");
  if (size == 0) return;
  const size_t kept = strnlen(cut.get(), size);
  check(kept < size, "terminated");
  check(memcmp(cut.get(), whole, kept) == 0, "the cut text is a prefix of the whole one");
  check(is_valid_utf8(cut.get()), "no part of a character at the cut");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  input in{data, size};
  const uint8_t which = in.byte();
  // The rest of the input, read as UTF-16 units, is the arena's text.
  for (size_t i = 0; i < arena_units; ++i) {
    const size_t at = 2 * i;
    arena[i] = at + 1 < in.size ? static_cast<char16_t>(in.data[at] | in.data[at + 1] << 8) : 0;
  }
  arena[arena_units] = 0;
  if (which & 1) {
    fuzz_utf16_cut(in);
  } else {
    fuzz_any_format(in);
  }
  return 0;
}
