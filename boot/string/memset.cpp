/*
 * Fills with the low byte of c only: 0x1FF stores 0xFF.
 */
#include "string.h"

#include <stdint.h>

extern "C" void *memset(void *s, int c, size_t n) {
  auto *p = static_cast<uint8_t *>(s);
  const auto byte = static_cast<uint8_t>(c);
  for (size_t i = 0; i < n; ++i) p[i] = byte;
  return s;
}
