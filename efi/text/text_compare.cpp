/*
 * Finds and compares byte strings by plain forward scanning, keeping no state between calls.
 */
#include <string.h>

#include "text/text_scan.h"

extern "C" char *strstr(const char *haystack, const char *needle) {
  const size_t m = strlen(needle);
  if (m == 0) return const_cast<char *>(haystack);
  const size_t h = strlen(haystack);
  if (h < m) return nullptr;
  // The length check above keeps h - m from wrapping; with h 5 and m 3, i runs from 0 to 2.
  for (size_t i = 0; i <= h - m; ++i) {
    if (memcmp(haystack + i, needle, m) == 0) return const_cast<char *>(haystack + i);
  }
  return nullptr;
}

extern "C" int strncmp(const char *a, const char *b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const uint8_t x = static_cast<uint8_t>(a[i]);
    const uint8_t y = static_cast<uint8_t>(b[i]);
    if (x != y) return x < y ? -1 : 1;
    if (x == 0) return 0;
  }
  return 0;
}
