#include "graphics/graphics.h"

namespace {

// Bits from the lowest to the highest set bit of a non-zero mask, and the
// lowest one's number. Plain loops: no helper call in the image.
uint8_t lowest_set_bit(uint32_t mask) {
  uint8_t n = 0;
  while ((mask & 1u) == 0) {
    mask >>= 1;
    ++n;
  }
  return n;
}

uint8_t highest_set_bit(uint32_t mask) {
  uint8_t n = 31;
  while ((mask & 0x80000000u) == 0) {
    mask <<= 1;
    --n;
  }
  return n;
}

}  // namespace

void mask_to_position_and_width(uint32_t mask, uint8_t *position, uint8_t *width) {
  if (mask == 0) {
    *position = 0;
    *width = 0;
    return;
  }
  const uint8_t low = lowest_set_bit(mask);
  *position = low;
  *width = static_cast<uint8_t>(highest_set_bit(mask) - low + 1);
}

uint8_t pixel_depth_from_format(EFI_GRAPHICS_PIXEL_FORMAT format, EFI_PIXEL_BITMASK masks) {
  if (format != PixelBitMask) return 32;
  uint8_t position = 0, width = 0;
  mask_to_position_and_width(masks.RedMask | masks.GreenMask | masks.BlueMask | masks.ReservedMask,
                             &position, &width);
  return width;
}
