// Runs the formatter's case table on an ARM core, where the variadic
// arguments have the firmware callers' layout, and reports through ARM
// semihosting: one line per failing case, a summary, and the exit status.
#include <stdint.h>

#include "../../common/semihosting.h"
#include "format_cases.h"

namespace {

using semihosting::exit_with;

void write_text(const char *text) { semihosting::write(text); }

// Hexadecimal on its own, so that a broken formatter cannot hide its failures.
void write_hex(uint32_t v) {
  semihosting::Line<16> line;
  line.put("0x").hex(v);
  write_text(line.text);
}

}  // namespace

extern "C" [[noreturn]] void efi_format_main() {
  constexpr uint32_t count = sizeof(format_cases) / sizeof(format_cases[0]);
  uint32_t failures = 0;
  char buffer[format_case_buffer_size];
  for (uint32_t i = 0; i < count; ++i) {
    const format_case &c = format_cases[i];
    const format_case_outcome outcome = run_format_case(c, buffer);
    if (outcome.result == c.result && outcome.first_wrong_byte < 0) continue;
    ++failures;
    write_text("FAIL case ");
    write_hex(i);
    write_text(" format \"");
    write_text(c.format);
    write_text("\" result ");
    write_hex(static_cast<uint32_t>(outcome.result));
    write_text(" first wrong byte ");
    write_hex(static_cast<uint32_t>(outcome.first_wrong_byte));
    write_text("\n");
  }
  write_text("efi_format on ARM: cases ");
  write_hex(count);
  write_text(", failed ");
  write_hex(failures);
  write_text("\n");
  exit_with(failures == 0 ? 0 : 1);
}
