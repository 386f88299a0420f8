/*
 * Scans upward and stops at the first match; with n == 0 nothing is read.
 */
#include "string.h"

#include <stdint.h>

extern "C" void *memchr(const void *s, int c, size_t n) {
  const auto *p = static_cast<const uint8_t *>(s);
  const auto byte = static_cast<uint8_t>(c);
  for (size_t i = 0; i < n; ++i) {
    if (p[i] == byte) return const_cast<uint8_t *>(p + i);
  }
  return nullptr;
}
