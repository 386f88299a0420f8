// The pieces of select_graphics_mode_and_describe: what a mode offers, the
// choice of the target mode by the request, the mode list and the
// description of the mode that ends up current.
#pragma once

#include "graphics/graphics.h"

// What the mode choice reads of one mode.
struct mode_facts {
  uint32_t width;
  uint32_t height;
  EFI_GRAPHICS_PIXEL_FORMAT format;
  uint8_t depth;  // pixel_depth_from_format
  bool usable;    // has a framebuffer the kernel can draw into
};

// A format is usable up to PixelBitMask, read as a signed number.
inline bool pixel_format_is_usable(EFI_GRAPHICS_PIXEL_FORMAT format) {
  return static_cast<int32_t>(format) <= static_cast<int32_t>(PixelBitMask);
}

mode_facts facts_of_mode_information(const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *info);

// QueryMode(number) into *facts, the firmware's information freed at once.
// False when the query fails or hands back no information.
bool query_mode_facts(EFI_GRAPHICS_OUTPUT_PROTOCOL *gop, uint32_t number, mode_facts *facts);

// The mode graphics_request asks for on gop, or the current one when the
// request is none, cannot be met (after its message) or is the mode list.
uint32_t choose_target_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL *gop);

// Prints every mode of gop and waits up to 10 seconds for a key.
void list_graphics_modes(EFI_GRAPHICS_OUTPUT_PROTOCOL *gop);

// Fills the fields of a cleared record from the current mode of mode.
void describe_framebuffer(framebuffer_record *record, const EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE *mode);
