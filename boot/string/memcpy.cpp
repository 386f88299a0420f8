#include "string.h"

#include <stdint.h>

// Strictly ascending, one byte per access: memmove relies on that for a
// destination below an overlapping source.
extern "C" void *memcpy(void *dest, const void *src, size_t n) {
  auto *d = static_cast<uint8_t *>(dest);
  const auto *s = static_cast<const uint8_t *>(src);
  for (size_t groups = n / 8; groups != 0; --groups) {
    for (int i = 0; i < 8; ++i) *d++ = *s++;
  }
  if (n & 4) {
    for (int i = 0; i < 4; ++i) *d++ = *s++;
  }
  if (n & 2) {
    *d++ = *s++;
    *d++ = *s++;
  }
  if (n & 1) *d = *s;
  return dest;
}
