// libfdt for C++ callers: its header declares C functions without a
// C-linkage block of its own.
#pragma once

// libfdt.h's environment header includes these; taken first, outside the
// C-linkage block below.
#include <limits.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

extern "C" {
#include <libfdt.h>
}
