#include "console/console.h"
#include "firmware/firmware.h"
#include "graphics/mode_choice.h"

namespace {

constexpr uint32_t key_wait_microseconds = 10000000;

// The name of each pixel format in the list, four bytes apart (no table of
// pointers in the image): rgb, bgr, none for a bit mask (its depth follows
// instead), blt, and xxx for any other value.
constexpr char pixel_format_names[] = "rgb\0bgr\0\0\0\0\0blt\0xxx";
constexpr uint32_t pixel_format_name_stride = 4;
constexpr uint32_t other_pixel_format = 4;
static_assert(sizeof pixel_format_names == (other_pixel_format + 1) * pixel_format_name_stride, "");

const char *pixel_format_name(EFI_GRAPHICS_PIXEL_FORMAT format) {
  const uint32_t value = static_cast<uint32_t>(format);
  const uint32_t index = value < other_pixel_format ? value : other_pixel_format;
  return pixel_format_names + index * pixel_format_name_stride;
}

}  // namespace

void list_graphics_modes(EFI_GRAPHICS_OUTPUT_PROTOCOL *gop) {
  const uint32_t max_mode = gop->Mode->MaxMode;
  const uint32_t current = gop->Mode->Mode;
  print_leveled_message("Available graphics modes are 0-%u\n", max_mode - 1);
  console_write_utf8("  * = current mode\n  - = unusable mode\n");
  for (uint32_t n = 0; n < max_mode; ++n) {
    mode_facts f{};
    if (!query_mode_facts(gop, n, &f)) continue;
    // Precision 0 prints no digits for a depth of 0: only bit-mask modes
    // show theirs.
    const uint32_t depth = f.format == PixelBitMask ? f.depth : 0;
    print_leveled_message("Mode %3u %c%c: Resolution %ux%u-%s%.0hhu\n", n, n == current ? '*' : ' ',
                          f.usable ? ' ' : '-', f.width, f.height, pixel_format_name(f.format), depth);
  }
  console_write_utf8("\nPress any key to continue (or wait 10 seconds)\n");

  EFI_INPUT_KEY key{};
  const EFI_STATUS status = wait_key_with_timeout(key_wait_microseconds, &key);
  if (status != EFI_SUCCESS && status != EFI_TIMEOUT) {
    print_leveled_message(MESSAGE_LEVEL_ERROR "ERROR: Unable to read key, continuing in 10 seconds\n");
    (void)boot_services()->Stall(key_wait_microseconds);
  }
}
