#include "console/console.h"
#include "firmware/firmware.h"

namespace {

// A chunk holds at most 127 units and its 0 unit; the flush comes once 126
// wait, and one character adds at most two (CR LF, or a surrogate pair).
constexpr uint32_t conversion_buffer_units = 130;
constexpr uint32_t flush_at_units = 126;
static_assert(flush_at_units - 1 + 2 + 1 <= conversion_buffer_units,
              "the longest chunk and its terminator fit");

constexpr uint8_t line_feed = 0x0a;
constexpr CHAR16 carriage_return = 0x000d;

uint32_t leading_ones(uint8_t c) {
  uint32_t n = 0;
  while (n < 8 && (c & (0x80u >> n)) != 0) ++n;
  return n;
}

struct decoded {
  uint32_t code_point;
  uint32_t bytes;  // 0: not a valid sequence
};

// A 2- to 4-byte sequence at text whose lead byte has n leading one bits.
// Stops at the first byte that is not a continuation byte, so it never reads
// past the terminating NUL.
decoded decode_sequence(const uint8_t *text, uint32_t n) {
  uint32_t cp = text[0] & ((1u << (7 - n)) - 1);
  for (uint32_t i = 1; i < n; ++i) {
    if (text[i] < 0x80 || text[i] > 0xBF) return {0, 0};
    cp = (cp << 6) | (text[i] & 0x3Fu);
  }
  const uint32_t needed = uint32_t{cp > 0x7F} + uint32_t{cp >= 0x800} + uint32_t{cp >= 0x10000};
  const bool valid = cp < 0x110000 && !(cp >= 0xD800 && cp <= 0xDFFF) && n - 1 == needed;
  return valid ? decoded{cp, n} : decoded{0, 0};
}

}  // namespace

EFI_STATUS console_write_utf16(const CHAR16 *text) {
  // No call through a missing interface (firmware may run headless), and none
  // once ExitBootServices has been called, even when it failed.
  const EFI_SYSTEM_TABLE *st = firmware_system_table;
  if (st == nullptr || exit_boot_services_called || st->ConOut == nullptr ||
      st->ConOut->OutputString == nullptr) {
    return EFI_UNSUPPORTED;
  }
  return st->ConOut->OutputString(st->ConOut, const_cast<CHAR16 *>(text));
}

void console_write_utf8(const char *text) {
  CHAR16 units[conversion_buffer_units];
  uint32_t i = 0;
  const auto *p = reinterpret_cast<const uint8_t *>(text);
  while (*p != 0) {
    const uint8_t c = *p;
    if (c == line_feed) units[i++] = carriage_return;

    const uint32_t n = leading_ones(c);
    const decoded d = (n >= 2 && n <= 4) ? decode_sequence(p, n) : decoded{0, 0};
    if (d.bytes == 0) {
      units[i++] = c;  // read as Latin-1; the next byte starts afresh
      ++p;
    } else if (d.code_point < 0x10000) {
      units[i++] = static_cast<CHAR16>(d.code_point);
      p += d.bytes;
    } else {
      units[i++] = static_cast<CHAR16>(0xD800 + ((d.code_point - 0x10000) >> 10));
      units[i++] = static_cast<CHAR16>(0xDC00 + (d.code_point & 0x3FF));
      p += d.bytes;
    }

    if (i >= flush_at_units || *p == 0) {
      units[i] = 0;
      // A failing console loses this chunk only; the rest is still written.
      (void)console_write_utf16(units);
      i = 0;
    }
  }
}
