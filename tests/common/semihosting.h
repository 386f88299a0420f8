// ARM semihosting for the test programs that run on emulated cores: write a
// line, write a file in QEMU's working directory, exit QEMU with a status,
// and build a report line of "key=value" fields in a buffer so that it goes
// out in one call.
#pragma once
#include <stddef.h>
#include <stdint.h>

namespace semihosting {

constexpr uint32_t sys_open = 0x01;
constexpr uint32_t sys_close = 0x02;
constexpr uint32_t sys_write0 = 0x04;
constexpr uint32_t sys_write = 0x05;
constexpr uint32_t sys_exit_extended = 0x20;
constexpr uint32_t adp_stopped_application_exit = 0x20026;

inline uint32_t call(uint32_t operation, const void *argument) {
  register uint32_t r0 asm("r0") = operation;
  register const void *r1 asm("r1") = argument;
  asm volatile("svc 0x123456" : "+r"(r0) : "r"(r1) : "memory");
  return r0;
}

inline void write(const char *text) { call(sys_write0, text); }

// SYS_OPEN takes the C library's mode as an index into "r", "rb", "r+",
// "r+b", "w", "wb", ...
constexpr uint32_t open_mode_wb = 5;
constexpr uint32_t no_file = 0xFFFFFFFF;

// A new (or emptied) file for binary writing; no_file when the host refused.
inline uint32_t create_file(const char *name) {
  uint32_t length = 0;
  while (name[length] != '\0') ++length;
  const uint32_t block[3] = {reinterpret_cast<uint32_t>(name), open_mode_wb, length};
  return call(sys_open, block);
}

// True when every byte went out (SYS_WRITE answers the bytes not written).
inline bool write_file(uint32_t handle, const void *data, uint32_t length) {
  const uint32_t block[3] = {handle, reinterpret_cast<uint32_t>(data), length};
  return call(sys_write, block) == 0;
}

inline void close_file(uint32_t handle) {
  const uint32_t block[1] = {handle};
  call(sys_close, block);
}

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
