/*
 * Counts the bytes before the NUL, so "abc" gives 3.
 */
#include "string.h"

extern "C" size_t strlen(const char *s) {
  size_t n = 0;
  while (s[n] != '\0') ++n;
  return n;
}
