#include "string.h"

// Never looks past s + max: callers bound it by the size of the buffer.
extern "C" size_t strnlen(const char *s, size_t max) {
  size_t n = 0;
  while (n < max && s[n] != '\0') ++n;
  return n;
}
