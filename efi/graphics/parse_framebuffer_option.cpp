#include <string.h>

#include "graphics/graphics.h"
#include "text/text_scan.h"

// Zero-initialised: no "video" option leaves the mode alone.
graphics_mode_request graphics_request;

namespace {

constexpr char token_separator = ',';

bool at_token_end(char c) { return c == token_separator || c == '\0'; }

bool is_decimal_digit(char c) { return c >= '0' && c <= '9'; }

// "mode=" N. Returns whether the token was accepted.
bool accept_mode_number(const char *token) {
  if (text_has_prefix(token, "mode=") == 0) return false;
  const char *end = nullptr;
  const uint64_t n = scan_unsigned_value(token + 5, &end, 0);
  if (!at_token_end(*end)) return false;
  graphics_request.kind = request_mode_number;
  graphics_request.mode_or_width = static_cast<uint32_t>(n);
  return true;
}

// W "x" H, optionally followed by "-rgb", "-bgr" or "-" D.
bool accept_resolution(const char *token) {
  if (!is_decimal_digit(token[0])) return false;
  const char *p = nullptr;
  const uint64_t width = scan_unsigned_value(token, &p, 10);
  if (p[0] != 'x' || !is_decimal_digit(p[1])) return false;
  const uint64_t height = scan_unsigned_value(p + 1, &p, 10);

  int32_t pixel_format = request_any_pixel_format;
  uint64_t depth = 0;
  if (p[0] == '-') {
    if (text_has_prefix(p + 1, "rgb") != 0) {
      pixel_format = PixelRedGreenBlueReserved8BitPerColor;
      p += 4;
    } else if (text_has_prefix(p + 1, "bgr") != 0) {
      pixel_format = PixelBlueGreenRedReserved8BitPerColor;
      p += 4;
    } else if (is_decimal_digit(p[1])) {
      depth = scan_unsigned_value(p + 1, &p, 10);
    } else {
      return false;
    }
  }
  if (!at_token_end(*p)) return false;
  graphics_request.kind = request_resolution;
  graphics_request.mode_or_width = static_cast<uint32_t>(width);
  graphics_request.height = static_cast<uint32_t>(height);
  graphics_request.pixel_format = pixel_format;
  graphics_request.depth = static_cast<uint8_t>(depth);
  return true;
}

bool token_is(const char *token, const char *word) {
  return text_has_prefix(token, word) != 0 && at_token_end(token[strlen(word)]);
}

void apply_token(const char *token) {
  if (accept_mode_number(token) || accept_resolution(token)) return;
  if (token_is(token, "auto")) {
    graphics_request.kind = request_auto;
  } else if (token_is(token, "list")) {
    graphics_request.kind = request_list;
  }
  // Anything else, the empty token included, is skipped.
}

}  // namespace

void parse_framebuffer_option(const char *text) {
  const char *p = text;
  while (*p != '\0') {
    apply_token(p);
    // An accepted token ends at the separator or the NUL; a skipped one is
    // stepped over up to there as well.
    while (!at_token_end(*p)) ++p;
    if (*p == token_separator) ++p;
  }
}
