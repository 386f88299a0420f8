/*
 * Follows the device tree to a framebuffer record, validates it and fills the described memory
 * with a test pattern. The checks run in a fixed order and the first failure decides the outcome,
 * so nothing is drawn unless all of them pass. Painting does no bounds checks of its own and
 * relies on the size, format and place checks before it.
 */
#include "framebuffer_paint.h"

#include "framebuffer_record.h"
#include "tree_facts.h"

namespace {

constexpr uint32_t max_config_entries = 64;

// The record's address, or 0 when the table holds none (or cannot be read).
uint32_t find_record(const TreeFacts &facts) {
  ConfigTable table;
  if (!find_config_table(facts, max_config_entries, table)) return 0;
  const auto *guid = reinterpret_cast<const uint8_t *>(&framebuffer_table_guid);
  for (uint32_t i = 0; i < table.count; ++i) {
    if (!config_entry_is(table, i, guid)) continue;
    const uint32_t record = config_vendor_table(facts, table, i);
    // The first matching entry decides: if its record does not fit in RAM the answer is 0, and
    // later duplicates are not tried.
    return memory_room(facts, record) >= sizeof(framebuffer_record) ? record : 0;
  }
  return 0;
}

// The names eight bytes apart, in the order of FramebufferOutcome from
// framebuffer_painted on: the kernel runs where it was not linked, so no
// table of pointers.
constexpr char outcome_names[] = "painted\0tag\0\0\0\0\0flags\0\0\0size\0\0\0\0format\0\0place\0\0";
constexpr uint32_t outcome_name_stride = 8;
// Six names of 8 bytes make 48; the literal's own terminator is the last byte of "place".
static_assert(sizeof outcome_names == (framebuffer_bad_place + 1 - framebuffer_painted) * outcome_name_stride,
              "");

// A shift of at most 24 keeps an 8-bit component inside the 32-bit pixel.
bool byte_components(const framebuffer_record &r) {
  return r.bits_per_pixel == 32 && r.red_width == 8 && r.green_width == 8 && r.blue_width == 8 &&
         r.red_shift <= 24 && r.green_shift <= 24 && r.blue_shift <= 24;
}

void paint(const framebuffer_record &r) {
  for (uint32_t y = 0; y < r.height; ++y) {
    // Rows advance by the line length, not the width, so padding after the last pixel stays
    // untouched.
    auto *line = reinterpret_cast<volatile uint32_t *>(r.base_low + y * r.bytes_per_line);
    for (uint32_t x = 0; x < r.width; ++x) {
      const PatternColour c = framebuffer_pattern(x, y);
      // With shifts 16, 8 and 0, pixel (1, 2) becomes 0x000102A5.
      line[x] = (uint32_t{c.red} << r.red_shift) | (uint32_t{c.green} << r.green_shift) |
                (uint32_t{c.blue} << r.blue_shift);
    }
  }
}

}  // namespace

FramebufferOutcome paint_framebuffer(uint32_t tree_address) {
  // Alignment is tested first, so a misaligned address is never read.
  if ((tree_address & 3) != 0 || read_be32(reinterpret_cast<const uint8_t *>(tree_address)) != fdt_magic) {
    return framebuffer_absent;
  }
  TreeFacts facts;
  read_tree_facts(reinterpret_cast<const uint8_t *>(tree_address), facts);
  const uint32_t address = find_record(facts);
  if (address == 0) return framebuffer_absent;
  const framebuffer_record &r = *reinterpret_cast<const framebuffer_record *>(address);

  if (r.type_tag != FRAMEBUFFER_TYPE_TAG || r.fixed_one != 1) return framebuffer_bad_tag;
  // The flags must match exactly. A nonzero base_high with the right flags passes here but ends as
  // framebuffer_bad_place below.
  const uint32_t want_flags = FRAMEBUFFER_FLAG_ALWAYS | (r.base_high != 0 ? FRAMEBUFFER_FLAG_BASE_HIGH : 0);
  if (r.flags != want_flags) return framebuffer_bad_flags;
  if (r.width == 0 || r.height == 0 || r.bytes_per_line < r.width * 4u ||
      r.frame_bytes != uint32_t{r.bytes_per_line} * r.height) {
    return framebuffer_bad_size;
  }
  if (!byte_components(r)) return framebuffer_bad_format;
  // With the MMU off only the low 4 GiB are reachable, and only RAM is ours.
  if (r.base_high != 0 || ((r.base_low | r.bytes_per_line) & 3) != 0 ||
      memory_room(facts, r.base_low) < r.frame_bytes) {
    return framebuffer_bad_place;
  }
  paint(r);
  return framebuffer_painted;
}

const char *framebuffer_outcome_name(FramebufferOutcome outcome) {
  if (outcome == framebuffer_absent || outcome > framebuffer_bad_place) return nullptr;
  // framebuffer_bad_format is 5, so its name starts at (5 - 1) * 8 = 32.
  return outcome_names + (outcome - framebuffer_painted) * outcome_name_stride;
}
