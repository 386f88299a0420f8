// The kernel's view of the display: the graphics request of the "video"
// option, the choice and setting of a mode on one graphics-output device, and
// the framebuffer record published for the kernel.
#pragma once

#include <stdint.h>

#include "firmware/efi_types.h"
#include "firmware/graphics_output.h"
#include "firmware/simple_text_input.h"
#include "framebuffer_record.h"

enum graphics_request_kind : uint32_t {
  request_none = 0,         // leave the mode as the firmware set it
  request_mode_number = 1,  // mode_or_width is the mode number
  request_resolution = 2,   // mode_or_width x height, pixel_format, depth
  request_auto = 3,         // the largest mode, then the deepest
  request_list = 4,         // list the modes, wait for a key, keep the mode
};

// What "video=efifb:..." asked for. Each accepted token writes kind and the
// fields that kind reads, nothing else.
struct graphics_mode_request {
  graphics_request_kind kind;
  uint32_t mode_or_width;
  uint32_t height;
  int32_t pixel_format;  // request_resolution: 0 rgb, 1 bgr, -1 any
  uint8_t depth;         // request_resolution: bits per pixel, 0 any
};
static_assert(sizeof(graphics_request_kind) == 4, "");
static_assert(offsetof(graphics_mode_request, mode_or_width) == 4, "");
static_assert(offsetof(graphics_mode_request, height) == 8, "");
static_assert(offsetof(graphics_mode_request, pixel_format) == 12, "");
static_assert(offsetof(graphics_mode_request, depth) == 16, "");

// The one request of the boot, all zero (request_none) at image load; written
// only by parse_framebuffer_option, read by select_graphics_mode_and_describe.
extern "C" graphics_mode_request graphics_request;

constexpr int32_t request_any_pixel_format = -1;

// 1 when text begins with the whole of prefix (case-sensitive), else 0.
int text_has_prefix(const char *text, const char *prefix);

// Applies the comma-separated tokens of a "video" value after "efifb:" to
// graphics_request; tokens it does not understand are skipped. Never fails,
// prints nothing.
void parse_framebuffer_option(const char *text);

// Bits per pixel: for PixelBitMask from the lowest to the highest bit set in
// any of the four masks (0 when none is), 32 for every other format.
uint8_t pixel_depth_from_format(EFI_GRAPHICS_PIXEL_FORMAT format, EFI_PIXEL_BITMASK masks);

// position: the mask's trailing zero bits; width: its bits from the lowest
// to the highest set one, holes included. Both 0 for a zero mask.
void mask_to_position_and_width(uint32_t mask, uint8_t *position, uint8_t *width);

// A zeroed record in EfiACPIReclaimMemory pool, installed under
// framebuffer_table_guid; NULL when it cannot be allocated or installed.
framebuffer_record *create_framebuffer_table();

// Withdraws the record's table and frees it. NULL does nothing. A record the
// firmware would not withdraw (after ExitBootServices) is not freed: the
// table would otherwise point the kernel at freed memory.
void drop_framebuffer_table(framebuffer_record *record);

// Chooses the graphics-output device (the console's, else the first usable
// one), applies graphics_request to it and describes the resulting mode in
// record. handle_buffer_bytes is what the caller's LocateHandle probe for
// protocol reported. A mode that cannot be set is reported and the current
// one described; fails (EFI_NOT_FOUND) only when no usable device can be
// found, or when the chosen one is left without a current mode.
[[nodiscard]] EFI_STATUS select_graphics_mode_and_describe(framebuffer_record *record, const EFI_GUID *protocol,
                                                           UINTN handle_buffer_bytes);

// The graphics step of the boot: when a graphics-output handle exists, a
// published record describing the chosen device's mode; NULL when there is
// no such handle or nothing could be described (no record stays then).
// Prints only what the mode choice reports.
framebuffer_record *prepare_framebuffer_table();

// Waits for a key on ConIn for at most microseconds. EFI_SUCCESS with *key
// read, EFI_TIMEOUT when none came, EFI_UNSUPPORTED without console input, or
// the status of the firmware call that failed.
[[nodiscard]] EFI_STATUS wait_key_with_timeout(uint32_t microseconds, EFI_INPUT_KEY *key);
