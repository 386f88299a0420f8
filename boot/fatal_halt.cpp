#include "decompress.h"

extern "C" {
void write_console(const char *text) {
  while (*text != '\0') console_char_hook(*text++);
}

// The boot wrapper's only failure path. Masks, caches and MMU stay as they
// are, so that a debugger finds the machine as it failed.
void fatal_halt(const char *message) {
  write_console("\n\n");
  write_console(message);
  write_console("\n\n -- System halted");
  for (;;) asm volatile("1: b 1b");
}

void report_divide_by_zero() { fatal_halt("Attempting division by 0!"); }

void report_buffer_overflow(const char *) { fatal_halt("detected buffer overflow"); }

// The division helpers' divide-by-zero hook.
int __aeabi_idiv0(int) { report_divide_by_zero(); }
}
