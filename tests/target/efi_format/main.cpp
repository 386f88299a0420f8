// Runs the formatter's case table on an ARM core, where the variadic
// arguments have the firmware callers' layout, and reports through ARM
// semihosting: one line per failing case, a summary, and the exit status.
#include <stdint.h>

#include "format_cases.h"

namespace {

constexpr uint32_t sys_write0 = 0x04;
constexpr uint32_t sys_exit_extended = 0x20;
constexpr uint32_t adp_stopped_application_exit = 0x20026;

uint32_t semihosting_call(uint32_t operation, const void *argument) {
  register uint32_t r0 asm("r0") = operation;
  register const void *r1 asm("r1") = argument;
  asm volatile("svc 0x123456" : "+r"(r0) : "r"(r1) : "memory");
  return r0;
}

void write_text(const char *text) { semihosting_call(sys_write0, text); }

// Hexadecimal on its own, so that a broken formatter cannot hide its failures.
void write_hex(uint32_t v) {
  char text[11] = {'0', 'x'};
  for (int i = 0; i < 8; ++i) {
    const uint32_t nibble = (v >> (28 - 4 * i)) & 0xF;
    text[2 + i] = static_cast<char>(nibble < 10 ? '0' + nibble : 'a' + nibble - 10);
  }
  text[10] = '\0';
  write_text(text);
}

[[noreturn]] void exit_with(uint32_t status) {
  const uint32_t block[2] = {adp_stopped_application_exit, status};
  semihosting_call(sys_exit_extended, block);
  for (;;) {
  }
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
