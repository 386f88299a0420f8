#include "text/char_class.h"
#include "text/text_scan.h"

char *skip_whitespace(const char *text) {
  while (is_white_space(*text)) ++text;
  return const_cast<char *>(text);
}

char *split_next_cmdline_param(char *args, char **param, char **value) {
  constexpr char quote = '"';
  constexpr size_t no_separator = static_cast<size_t>(-1);

  const bool quoted = *args == quote;
  if (quoted) ++args;
  char *const start = args;

  // The parameter ends at the NUL, or at white space outside quotes. The first
  // '=' past the first byte separates name and value, quoted or not.
  bool in_quotes = quoted;
  size_t separator = no_separator;
  size_t n = 0;
  for (;; ++n) {
    const char c = start[n];
    if (c == '\0' || (is_white_space(c) && !in_quotes)) break;
    if (c == '=' && n > 0 && separator == no_separator) separator = n;
    if (c == quote) in_quotes = !in_quotes;
  }

  *param = start;
  *value = nullptr;
  if (separator != no_separator) {
    start[separator] = '\0';
    char *v = start + separator + 1;
    if (*v == quote) {
      ++v;
      if (start[n - 1] == quote) start[n - 1] = '\0';
    }
    *value = v;
  }
  if (quoted && n > 0 && start[n - 1] == quote) start[n - 1] = '\0';

  char *rest = start + n;
  if (*rest != '\0') *rest++ = '\0';  // the white space that ended it
  return skip_whitespace(rest);
}
