// Test images: each character goes to the debugger (QEMU) through semihosting.
#include "boot_layout.h"

extern "C" void console_char_hook(int c) {
  char ch = static_cast<char>(c);
  register unsigned op asm("r0") = SEMIHOSTING_SYS_WRITEC;
  register const char *arg asm("r1") = &ch;
  asm volatile("svc %[call]" : "+r"(op) : "r"(arg), [call] "i"(SEMIHOSTING_SVC) : "memory");
}
