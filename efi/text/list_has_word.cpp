/*
 * Tells whether a comma-separated list holds word as a whole item.
 */
#include <string.h>

#include "text/text_scan.h"

bool list_has_word(const char *list, const char *word) {
  const size_t length = strlen(word);
  while (*list != '\0') {
    const char *p = list;
    if (strncmp(list, word, length) == 0) {
      if (list[length] == ',' || list[length] == '\0') return true;
      // Only a prefix matched, as "ab" in "abc,ab": go on to the next comma.
      p = list + length;
    }
    while (*p != '\0' && *p != ',') ++p;
    if (*p == '\0') return false;
    list = p + 1;
  }
  return false;
}
