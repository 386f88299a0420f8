/*
 * Tests for a prefix; strncmp stops at a shorter text's NUL, giving 0.
 */
#include <string.h>

#include "graphics/graphics.h"
#include "text/text_scan.h"

int text_has_prefix(const char *text, const char *prefix) {
  return strncmp(text, prefix, strlen(prefix)) == 0 ? 1 : 0;
}
