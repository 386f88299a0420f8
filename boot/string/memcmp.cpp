/*
 * The first differing pair decides the sign: 0x80 against 0x7F gives 1, not negative.
 */
#include "string.h"

#include <stdint.h>

extern "C" int memcmp(const void *a, const void *b, size_t n) {
  const auto *x = static_cast<const uint8_t *>(a);
  const auto *y = static_cast<const uint8_t *>(b);
  for (size_t i = 0; i < n; ++i) {
    if (x[i] != y[i]) return x[i] - y[i];
  }
  return 0;
}
