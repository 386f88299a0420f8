// Fuzzes the UTF-8 console writer and the message printer with any bytes.
// Checks every OutputString call: 1 to 127 units, terminated, surrogate
// pairs whole within one call, each line feed right after a carriage return
// in the same call, and as many line feeds as the text had.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <memory>

#include "console/console.h"
#include "firmware/system_table.h"
#include "fuzz_check.h"

namespace {

size_t line_feeds_seen;

EFI_STATUS EFIAPI check_output_string(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, CHAR16 *text) {
  size_t n = 0;
  while (n < 128 && text[n] != 0) ++n;
  check(n >= 1 && n <= 127, "a chunk holds 1 to 127 units");
  for (size_t i = 0; i < n; ++i) {
    const CHAR16 u = text[i];
    if (u >= 0xD800 && u <= 0xDBFF) check(i + 1 < n && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF, "high surrogate paired");
    if (u >= 0xDC00 && u <= 0xDFFF) check(i > 0 && text[i - 1] >= 0xD800 && text[i - 1] <= 0xDBFF, "low surrogate paired");
    if (u == 0x0A) {
      check(i > 0 && text[i - 1] == 0x0D, "LF after CR");
      ++line_feeds_seen;
    }
  }
  return EFI_SUCCESS;
}

EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL console{};
EFI_SYSTEM_TABLE system_table{};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  console.OutputString = check_output_string;
  system_table.ConOut = &console;
  firmware_system_table = &system_table;

  // An exact-size copy with its NUL: reading past the end is caught.
  std::unique_ptr<char[]> text(new char[size + 1]);
  memcpy(text.get(), data, size);
  text[size] = '\0';
  const size_t length = strlen(text.get());
  const size_t line_feeds = static_cast<size_t>(std::count(text.get(), text.get() + length, '\n'));

  line_feeds_seen = 0;
  console_write_utf8(text.get());
  check(line_feeds_seen == line_feeds, "every line feed reaches the console");

  // The same bytes as a message argument, cut at 255 bytes when longer.
  message_threshold = 10;
  line_feeds_seen = 0;
  const int32_t n = print_leveled_message("\x01" "6%s", text.get());
  check(n == (length > 255 ? -1 : static_cast<int32_t>(length)), "the result reports the cut");
  if (length <= 255) check(line_feeds_seen == line_feeds, "a whole message keeps its line feeds");
  return 0;
}
