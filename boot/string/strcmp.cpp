/*
 * Orders two strings by their first differing byte; a proper prefix sorts first.
 */
#include "string.h"

#include <stdint.h>

extern "C" int strcmp(const char *a, const char *b) {
  const auto *x = reinterpret_cast<const uint8_t *>(a);
  const auto *y = reinterpret_cast<const uint8_t *>(b);
  for (;; ++x, ++y) {
    if (*x != *y) return *x - *y;
    if (*x == 0) return 0;
  }
}
