#include "string.h"

#include <stdint.h>

extern "C" void *memmove(void *dest, const void *src, size_t n) {
  auto *d = static_cast<uint8_t *>(dest);
  const auto *s = static_cast<const uint8_t *>(src);
  if (d == s) return dest;
  // memcpy copies upward, which is safe whenever the destination lies below.
  if (reinterpret_cast<uintptr_t>(d) < reinterpret_cast<uintptr_t>(s)) return memcpy(dest, src, n);
  const uint8_t *from = s + n;
  uint8_t *to = d + n;
  while (from != s) *--to = *--from;
  return dest;
}
