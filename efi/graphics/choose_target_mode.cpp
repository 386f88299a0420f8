/*
 * Turns the global graphics_request into the number of the mode wanted on one graphics-output
 * device. choose_target_mode reads the current mode and dispatches on the kind of request; each
 * path falls back to that current number, so the caller gets a mode number and no error code. A
 * number or resolution that cannot be met is reported on the console.
 */
#include "console/console.h"
#include "graphics/mode_choice.h"

namespace {

uint32_t target_by_number(EFI_GRAPHICS_OUTPUT_PROTOCOL *gop, uint32_t current) {
  const uint32_t n = graphics_request.mode_or_width;
  if (n == current) return current;
  // MaxMode is a count: with MaxMode 5 the valid numbers are 0 to 4.
  if (n >= gop->Mode->MaxMode) {
    print_leveled_message(MESSAGE_LEVEL_ERROR "ERROR: Requested mode is invalid\n");
    return current;
  }
  mode_facts f{};
  if (!query_mode_facts(gop, n, &f)) {
    print_leveled_message(MESSAGE_LEVEL_ERROR "ERROR: Couldn't get mode information\n");
    return current;
  }
  if (!f.usable) {
    print_leveled_message(MESSAGE_LEVEL_ERROR "ERROR: Invalid PixelFormat\n");
    return current;
  }
  return n;
}

bool matches_resolution_request(const mode_facts &f) {
  const graphics_mode_request &r = graphics_request;
  return f.width == r.mode_or_width && f.height == r.height &&
         (r.pixel_format == request_any_pixel_format || r.pixel_format == static_cast<int32_t>(f.format)) &&
         (r.depth == 0 || r.depth == f.depth);
}

uint32_t target_by_resolution(EFI_GRAPHICS_OUTPUT_PROTOCOL *gop, uint32_t current) {
  // The current mode wins over a lower-numbered match, which avoids a needless mode change.
  if (matches_resolution_request(facts_of_mode_information(gop->Mode->Info))) return current;
  const uint32_t max_mode = gop->Mode->MaxMode;
  for (uint32_t n = 0; n < max_mode; ++n) {
    mode_facts f{};
    // The order matters: usable is read only after the query has succeeded.
    if (n == current || !query_mode_facts(gop, n, &f) || !f.usable) continue;
    if (matches_resolution_request(f)) return n;
  }
  print_leveled_message(MESSAGE_LEVEL_ERROR "ERROR: Couldn't find requested mode\n");
  return current;
}

// The largest area, then the greatest depth; ties keep the earlier mode, the
// current one first of all.
uint32_t target_auto(EFI_GRAPHICS_OUTPUT_PROTOCOL *gop, uint32_t current) {
  const mode_facts now = facts_of_mode_information(gop->Mode->Info);
  uint32_t best = current;
  uint32_t best_area = now.width * now.height;
  uint8_t best_depth = now.depth;
  const uint32_t max_mode = gop->Mode->MaxMode;
  for (uint32_t n = 0; n < max_mode; ++n) {
    mode_facts f{};
    if (n == current || !query_mode_facts(gop, n, &f) || !f.usable) continue;
    const uint32_t area = f.width * f.height;
    // From 1024x768 at 32 bits (786432 pixels), 1280x720 (921600) wins at whatever depth; 768x1024
    // at 32 bits does not, as both comparisons are strict.
    if (area > best_area || (area == best_area && f.depth > best_depth)) {
      best = n;
      best_area = area;
      best_depth = f.depth;
    }
  }
  return best;
}

}  // namespace

uint32_t choose_target_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL *gop) {
  const uint32_t current = gop->Mode->Mode;
  switch (graphics_request.kind) {
    case request_mode_number:
      return target_by_number(gop, current);
    case request_resolution:
      return target_by_resolution(gop, current);
    case request_auto:
      return target_auto(gop, current);
    case request_list:
      list_graphics_modes(gop);
      return current;
    case request_none:
    default:
      return current;
  }
}
