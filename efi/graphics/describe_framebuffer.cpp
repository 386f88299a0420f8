#include "graphics/mode_choice.h"

namespace {

constexpr uint8_t byte_component_width = 8;
constexpr uint16_t four_byte_pixel_bits = 32;

// The fixed layouts of the two 8-bit-per-colour formats: red in the lowest
// byte (rgb), or blue there (bgr and every other value); the reserved byte
// on top in both.
void describe_byte_components(framebuffer_record *record, bool red_first, uint32_t pixels_per_line) {
  record->bits_per_pixel = four_byte_pixel_bits;
  record->bytes_per_line = static_cast<uint16_t>(pixels_per_line * 4);
  record->red_width = byte_component_width;
  record->red_shift = red_first ? 0 : 16;
  record->green_width = byte_component_width;
  record->green_shift = 8;
  record->blue_width = byte_component_width;
  record->blue_shift = red_first ? 16 : 0;
  record->spare_width = byte_component_width;
  record->spare_shift = 24;
}

void describe_bit_mask(framebuffer_record *record, const EFI_PIXEL_BITMASK &masks, uint32_t pixels_per_line) {
  mask_to_position_and_width(masks.RedMask, &record->red_shift, &record->red_width);
  mask_to_position_and_width(masks.GreenMask, &record->green_shift, &record->green_width);
  mask_to_position_and_width(masks.BlueMask, &record->blue_shift, &record->blue_width);
  mask_to_position_and_width(masks.ReservedMask, &record->spare_shift, &record->spare_width);
  const uint32_t bits = uint32_t{record->red_width} + record->green_width + record->blue_width + record->spare_width;
  record->bits_per_pixel = static_cast<uint16_t>(bits);
  // A shift, not a division: the image has no division helper.
  record->bytes_per_line = static_cast<uint16_t>((pixels_per_line * bits) >> 3);
}

}  // namespace

void describe_framebuffer(framebuffer_record *record, const EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE *mode) {
  const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *info = mode->Info;
  record->type_tag = FRAMEBUFFER_TYPE_TAG;
  record->width = static_cast<uint16_t>(info->HorizontalResolution);
  record->height = static_cast<uint16_t>(info->VerticalResolution);
  switch (info->PixelFormat) {
    case PixelRedGreenBlueReserved8BitPerColor:
      describe_byte_components(record, true, info->PixelsPerScanLine);
      break;
    case PixelBitMask:
      describe_bit_mask(record, info->PixelInformation, info->PixelsPerScanLine);
      break;
    default:
      describe_byte_components(record, false, info->PixelsPerScanLine);
      break;
  }
  // From the two 16-bit values as stored, not the firmware's FrameBufferSize.
  record->frame_bytes = uint32_t{record->bytes_per_line} * record->height;

  const uint64_t base = mode->FrameBufferBase;
  record->base_low = static_cast<uint32_t>(base);
  record->base_high = static_cast<uint32_t>(base >> 32);
  record->fixed_one = 1;
  record->flags |= FRAMEBUFFER_FLAG_ALWAYS;
  if (record->base_high != 0) record->flags |= FRAMEBUFFER_FLAG_BASE_HIGH;
}
