#include "string.h"

#include <stdint.h>

// The terminator takes part in the search, so c == 0 finds it.
extern "C" char *strchr(const char *s, int c) {
  const auto byte = static_cast<char>(static_cast<uint8_t>(c));
  for (;; ++s) {
    if (*s == byte) return const_cast<char *>(s);
    if (*s == '\0') return nullptr;
  }
}
