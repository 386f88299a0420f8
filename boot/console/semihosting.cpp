// Test images: each character goes to the debugger (QEMU) through semihosting.
#include <stdint.h>

#include "boot_layout.h"
#include "console_hooks.h"
#include "cp15.h"

namespace {
constexpr uint32_t midr_arch_shift = 16;
constexpr uint32_t midr_arch_cpuid_scheme = 0xF;  // ID registers present
constexpr uint32_t id_pfr1_generic_timer_shift = 16;
constexpr uint32_t field_mask = 0xF;
constexpr char prefix[] = "ICOUNT ";
constexpr uint32_t line_tail = 1 + 16 + 2;  // '=', the digits, line feed, NUL

void semihosting_call(uint32_t request, const void *argument) {
  register uint32_t op asm("r0") = request;
  register const void *arg asm("r1") = argument;
  asm volatile("svc %[call]" : "+r"(op) : "r"(arg), [call] "i"(SEMIHOSTING_SVC) : "memory");
}

// Only ARMv7 cores with the generic timer have the count; the Main ID is read
// first because ID_PFR1 does not exist on the older cores.
bool has_generic_timer() {
  uint32_t midr, pfr1;
  asm volatile("mrc " TAVRO_CP(MIDR(%0)) : "=r"(midr));
  if (((midr >> midr_arch_shift) & field_mask) != midr_arch_cpuid_scheme) return false;
  asm volatile("mrc " TAVRO_CP(ID_PFR1(%0)) : "=r"(pfr1));
  return ((pfr1 >> id_pfr1_generic_timer_shift) & field_mask) != 0;
}

struct Count {
  uint32_t lo, hi;
};
Count read_virtual_count() {
  Count c;
  asm volatile(".arch armv7-a\n\tisb\n\tmrrc p15, 1, %0, %1, c14\n\t.arch armv4"
               : "=r"(c.lo), "=r"(c.hi));
  return c;
}

// Eight hex digits; 64-bit shifts would need libgcc.
char *put_hex(char *out, uint32_t value) {
  for (uint32_t shift = 32; shift != 0;) {
    shift -= 4;
    const uint32_t digit = (value >> shift) & field_mask;
    *out++ = static_cast<char>(digit < 10 ? '0' + digit : 'a' + digit - 10);
  }
  return out;
}

extern "C" void console_char_hook(int c) {
  char ch = static_cast<char>(c);
  semihosting_call(SEMIHOSTING_SYS_WRITEC, &ch);
}

// A switch rather than a table of names: the image stores no addresses.
const char *mark_name(icount_mark mark) {
  switch (mark) {
    case icount_mark_efi_entry:
      return "efi-entry";
    case icount_mark_efi_handoff:
      return "efi-handoff";
    case icount_mark_decode_start:
      return "decode-start";
    case icount_mark_decode_end:
      return "decode-end";
  }
  return "unknown";
}
}  // namespace

// "ICOUNT <name>=<count, 16 hex digits>\n" in one write. Under QEMU's
// -icount shift=4 the virtual count advances once per guest instruction, so
// two marks bound what ran between them.
extern "C" void console_icount_mark(icount_mark mark) {
  if (!has_generic_timer()) return;
  const char *label = mark_name(mark);
  const Count count = read_virtual_count();
  char line[64];
  char *out = line;
  for (const char *p = prefix; *p != '\0'; ++p) *out++ = *p;
  while (*label != '\0' && out < line + sizeof line - line_tail) *out++ = *label++;
  *out++ = '=';
  out = put_hex(put_hex(out, count.hi), count.lo);
  *out++ = '\n';
  *out = '\0';
  semihosting_call(SEMIHOSTING_SYS_WRITE0, line);
}
