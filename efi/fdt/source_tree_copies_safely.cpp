#include "fdt/libfdt_c.h"
#include <string.h>

#include "fdt/kernel_tree.h"

namespace {

// Trees older than this name their nodes by full paths, which libfdt's copy
// would carry into a version 17 tree.
constexpr uint32_t oldest_copied_version = 16;
constexpr uint32_t property_header = 2 * FDT_TAGSIZE;  // the value's length, the name's offset

uint32_t load_be32(const uint8_t *p) {
  fdt32_t be;
  memcpy(&be, p, sizeof be);
  return fdt32_to_cpu(be);
}

uint32_t tag_aligned(uint32_t offset) { return (offset + FDT_TAGSIZE - 1) & ~(FDT_TAGSIZE - 1); }

// libfdt steps over a property by adding its length to an int offset: a
// length near 4 GiB overflows it, or leads the tag back to itself, and every
// walk of the tree would go round for ever. So the tags are walked here first
// as libfdt walks them: false when a node's name or a property runs past the
// end of the structure (its size from version 17, the tree's end before). The
// end tag, a tag of another kind or a structure that stops short ends
// libfdt's walks by itself.
bool tags_fit_the_structure(const void *source) {
  const auto *structure = static_cast<const uint8_t *>(source) + fdt_off_dt_struct(source);
  const uint32_t end = fdt_version(source) >= 17 ? fdt_size_dt_struct(source)
                                                 : fdt_totalsize(source) - fdt_off_dt_struct(source);
  uint32_t offset = 0;
  while (offset <= end && end - offset >= FDT_TAGSIZE) {
    const uint32_t tag = load_be32(structure + offset);
    offset += FDT_TAGSIZE;
    if (tag == FDT_BEGIN_NODE) {
      const void *name_end = memchr(structure + offset, '\0', end - offset);
      if (name_end == nullptr) return false;
      offset = static_cast<uint32_t>(static_cast<const uint8_t *>(name_end) - structure) + 1;
    } else if (tag == FDT_PROP) {
      if (end - offset < property_header) return false;
      const uint32_t length = load_be32(structure + offset);
      if (length > end - offset - property_header) return false;
      offset += property_header + length;
    } else if (tag != FDT_END_NODE && tag != FDT_NOP) {
      return true;
    }
    offset = tag_aligned(offset);
  }
  return true;
}

}  // namespace

bool source_tree_copies_safely(const void *source) {
  if (fdt_version(source) < oldest_copied_version ||
      fdt_off_mem_rsvmap(source) % alignof(fdt_reserve_entry) != 0 || fdt_off_dt_struct(source) % FDT_TAGSIZE != 0 ||
      !tags_fit_the_structure(source)) {
    return false;
  }
  const int reservations = fdt_num_mem_rsv(source);  // negative: no terminating entry inside the tree
  if (reservations < 0) return false;
  const uint32_t entries = static_cast<uint32_t>(reservations) + 1;  // with the terminator
  // Version 16 gives no structure size: the copy walks the structure, which
  // was just found to stay inside the tree.
  const uint32_t structure = fdt_version(source) >= 17 ? fdt_size_dt_struct(source) : 0;
  return entries * sizeof(fdt_reserve_entry) <= kernel_tree_buffer_size && structure <= kernel_tree_buffer_size &&
         fdt_size_dt_strings(source) <= kernel_tree_buffer_size;
}
