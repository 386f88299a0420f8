#include "string.h"

#include <stdint.h>

extern "C" char *strrchr(const char *s, int c) {
  const auto byte = static_cast<char>(static_cast<uint8_t>(c));
  const char *last = nullptr;
  for (;; ++s) {
    // Tested before the NUL check, so c == 0 returns the terminator's own address.
    if (*s == byte) last = s;
    if (*s == '\0') return const_cast<char *>(last);
  }
}
