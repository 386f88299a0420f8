// A property every fuzz target asserts: a violation ends the run as a crash
// does, so that libFuzzer keeps the input.
#pragma once

#include <stdio.h>
#include <stdlib.h>

inline void check(bool ok, const char *what) {
  if (!ok) {
    fprintf(stderr, "property violated: %s\n", what);
    abort();
  }
}
