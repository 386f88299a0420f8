// The test kernel and a framebuffer the UEFI stub described: the kernel finds
// framebuffer_record in the configuration table that /chosen's
// "tavro,uefi-system-table" leads to, checks it, and paints
// framebuffer_pattern(x, y) into every pixel through the record's base, line
// length and colour positions. A screen dump of the display then shows
// whether all three are right, as a kernel's console would see them.
#pragma once
#include <stdint.h>

// Colour components of the pixel at column x, row y, 8 bits each.
struct PatternColour {
  uint8_t red, green, blue;
};
inline PatternColour framebuffer_pattern(uint32_t x, uint32_t y) {
  return {static_cast<uint8_t>(x), static_cast<uint8_t>(y),
          static_cast<uint8_t>(((x >> 8) | ((y >> 8) << 4)) ^ 0xA5)};
}

// What became of the record. name is the report line's " fb=" value:
// "painted", or the first check the record failed ("tag", "flags", "size",
// "format", "place"); NULL when no framebuffer record was published.
struct FramebufferOutcome {
  const char *name;
  bool painted;
};
FramebufferOutcome paint_framebuffer(uint32_t tree_address);
