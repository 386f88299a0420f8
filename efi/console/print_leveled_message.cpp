/*
 * Filters a message by the level digit after its leading mark, formats it into a fixed stack
 * buffer and writes it to the console.
 */
#include <stdarg.h>

#include "console/console.h"
#include "text/format_text.h"

int32_t message_threshold = message_threshold_default;

namespace {

constexpr uint32_t message_buffer_size = 256;
constexpr int32_t no_level = -1;

}  // namespace

int32_t print_leveled_message(const char *format, ...) {
  int32_t level = no_level;
  bool strip_mark = false;
  if (format[0] == message_level_mark) {
    const char c = format[1];
    if (c >= '0' && c <= '7') {
      level = c - '0';
      strip_mark = true;
    } else if (c == message_level_none) {
      strip_mark = true;
    }
  }
  // With a threshold of 4, levels 0 to 3 print and 4 is dropped. Text without a level stays at -1
  // and passes any threshold from 0 up.
  if (message_threshold <= level) return 0;
  if (level != no_level) console_write_utf8("EFI stub: ");
  const char *text = strip_mark ? format + 2 : format;

  char message[message_buffer_size];
  va_list args;
  va_start(args, format);
  const int32_t n = format_text_va(message, message_buffer_size, text, args);
  va_end(args);

  // A cut text holds its first 255 bytes, never part of a UTF-16 argument's
  // character.
  console_write_utf8(message);
  // The cast makes a negative n take this branch too.
  if (static_cast<uint32_t>(n) > message_buffer_size - 1) {
    console_write_utf8("[Message truncated]\n");
    return -1;
  }
  return n;
}
