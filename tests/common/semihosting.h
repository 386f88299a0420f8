// ARM semihosting for the test programs that run on emulated cores: write a
// line, exit QEMU with a status, and build a report line of "key=value"
// fields in a buffer so that it goes out in one call.
#pragma once
#include <stddef.h>
#include <stdint.h>

namespace semihosting {

constexpr uint32_t sys_write0 = 0x04;
constexpr uint32_t sys_exit_extended = 0x20;
constexpr uint32_t adp_stopped_application_exit = 0x20026;

inline uint32_t call(uint32_t operation, const void *argument) {
  register uint32_t r0 asm("r0") = operation;
  register const void *r1 asm("r1") = argument;
  asm volatile("svc 0x123456" : "+r"(r0) : "r"(r1) : "memory");
  return r0;
}

inline void write(const char *text) { call(sys_write0, text); }

[[noreturn]] inline void exit_with(uint32_t status) {
  const uint32_t block[2] = {adp_stopped_application_exit, status};
  call(sys_exit_extended, block);
  for (;;) {
  }
}

// Text that ends where the buffer does, rather than past it, always with
// room left for the line feed of write_line.
template <size_t Capacity>
struct Line {
  char text[Capacity];
  size_t used = 0;
  Line() { text[0] = '\0'; }
  Line &put(const char *s) {
    while (*s != '\0' && used < Capacity - 2) text[used++] = *s++;
    text[used] = '\0';
    return *this;
  }
  Line &hex(uint32_t v, int digits = 8) {
    while (digits-- > 0) {
      const char d[2] = {"0123456789abcdef"[(v >> (4 * digits)) & 0xF], '\0'};
      put(d);
    }
    return *this;
  }
  Line &decimal(uint32_t v) {
    char digits[11];
    int i = 10;
    digits[i] = '\0';
    do digits[--i] = static_cast<char>('0' + v % 10);
    while (v /= 10);
    return put(digits + i);
  }
  Line &key(const char *name) { return put(" ").put(name).put("="); }
  Line &field(const char *name, uint32_t v) { return key(name).hex(v); }
  void write_line() {
    text[used++] = '\n';
    text[used] = '\0';
    write(text);
  }
};

}  // namespace semihosting
