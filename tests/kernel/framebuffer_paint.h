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

// What became of the record: painted, or the first check it failed; absent
// when no framebuffer record was published.
enum FramebufferOutcome : uint32_t {
  framebuffer_absent,
  framebuffer_painted,
  framebuffer_bad_tag,     // type tag or fixed one
  framebuffer_bad_flags,
  framebuffer_bad_size,    // width, height, line length, frame bytes
  framebuffer_bad_format,  // not 32 bits of 8-bit components
  framebuffer_bad_place,   // not reachable RAM, or not word-aligned
};
FramebufferOutcome paint_framebuffer(uint32_t tree_address);

// The report line's " fb=" value: "painted", "tag", "flags", "size",
// "format" or "place"; NULL for framebuffer_absent.
const char *framebuffer_outcome_name(FramebufferOutcome outcome);
