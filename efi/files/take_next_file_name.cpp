#include <string.h>

#include "files/files.h"

namespace {

CHAR16 unit_at(const uint8_t *bytes, uint32_t index) {
  CHAR16 u;
  memcpy(&u, bytes + 2 * index, sizeof u);
  return u;
}

}  // namespace

bool take_next_file_name(load_options_cursor *cursor, const CHAR16 *option, uint32_t option_units,
                         CHAR16 *name) {
  if (option_units == 0) return false;
  const uint8_t *options = cursor->bytes;
  const uint32_t units = cursor->units;
  uint32_t k = 0;
  while (units > option_units + k && memcmp(options + 2 * k, option, 2 * option_units) != 0) ++k;
  if (units <= option_units + k) return false;

  uint32_t i = k + option_units;
  while (i < units && (unit_at(options, i) == u'\\' || unit_at(options, i) == u'/')) ++i;
  // Only a space, a line feed or a NUL ends a name (and is consumed); a name
  // cut at its limit leaves the rest in the options.
  uint32_t n = 0;
  while (i < units && n < file_name_max_units) {
    const CHAR16 u = unit_at(options, i++);
    if (u == 0 || u == u' ' || u == u'\n') break;
    name[n++] = u;
  }
  name[n] = 0;
  cursor->bytes = options + 2 * i;
  cursor->units = units - i;
  return true;
}
