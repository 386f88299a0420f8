// The RAM-base check: where the device tree says RAM is, compared with the
// boot-loader road's 128 MiB guess.
//
// Runs with the MMU off, before global_offset_table is fixed up and before the
// zero-initialised data is cleared: stack only, no mutable data, no tables of
// addresses, nothing from libgcc (no division).
#include "dt_ram_base.h"

// libfdt.h's environment header includes these; taken first, outside the
// C-linkage block below.
#include <limits.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

extern "C" {
#include <libfdt.h>
}

namespace {

static_assert(offsetof(fdt_header, magic) == 0, "header layout");
static_assert(offsetof(fdt_header, totalsize) == 4, "header layout");
static_assert(offsetof(fdt_header, off_dt_struct) == 8, "header layout");
static_assert(offsetof(fdt_header, version) == 20, "header layout");
static_assert(offsetof(fdt_header, size_dt_struct) == 36, "header layout");
static_assert(sizeof(fdt_header) == 40, "header layout");

constexpr uint32_t cell_size = 4;
constexpr uint32_t ram_base_align_mask = 0x1FFFFF;        // 2 MiB
constexpr uint32_t highest_ram_base = 0xFFE00000;         // last 2 MiB boundary below 4 GiB
constexpr uint32_t first_version_with_struct_size = 17;
constexpr uint32_t first_version_unpadded = 16;
constexpr uint32_t old_value_alignment = 8;               // values of 8 bytes and more before v16
constexpr char memory_device_type[] = "memory";

// Byte by byte: a misaligned word load faults while the MMU is off, and the
// magic is read before anything is known about the blob's alignment.
uint32_t load_be32(const uint8_t *p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

uint32_t header_field(const uint8_t *tree, size_t offset) { return load_be32(tree + offset); }

// Follows the chain of tags from the first one to FDT_END the way
// fdt_next_tag does, and refuses a chain that it would leave the structure
// block on or loop on. libfdt adds a property's length to an int offset
// unchecked: a length just below 2^32 brings fdt_next_tag back to the same
// tag for ever, others overflow the offset arithmetic. Every walk libfdt makes
// for us starts at the first tag and follows this chain, so once the chain is
// sound, every step of those walks stays inside the block and moves forward.
bool tag_chain_is_sound(const uint8_t *block, uint32_t size, uint32_t version) {
  uint32_t at = 0;  // invariant: at <= size
  for (;;) {
    if (size - at < cell_size) return false;
    const uint32_t tag = load_be32(block + at);
    at += cell_size;
    switch (tag) {
      case FDT_BEGIN_NODE: {
        const auto *nul = static_cast<const uint8_t *>(memchr(block + at, 0, size - at));
        if (nul == nullptr) return false;
        at = static_cast<uint32_t>(nul - block) + 1;
        break;
      }
      case FDT_PROP: {
        if (size - at < 2 * cell_size) return false;  // length, name offset
        const uint32_t length = load_be32(block + at);
        at += 2 * cell_size;
        if (length > size - at) return false;
        at += length;
        if (version < first_version_unpadded && length >= old_value_alignment &&
            (at - length) % old_value_alignment != 0)
          at += cell_size;
        if (at > size) return false;
        break;
      }
      case FDT_END_NODE:
      case FDT_NOP:
        break;
      case FDT_END:
        return true;
      default:
        return false;
    }
    at = (at + cell_size - 1) & ~(cell_size - 1);
    if (at > size) return false;
  }
}

// libfdt bounds its reads by the header's total size and, from version 17,
// by the structure block's size, but it trusts the rest: it loads header
// fields and tags as whole words, reads the header before it checks that the
// header fits in the total size, and walks the tag chain as described above.
bool tree_is_sound(const uint8_t *tree) {
  if (reinterpret_cast<uintptr_t>(tree) % cell_size != 0) return false;
  const uint32_t total = header_field(tree, offsetof(fdt_header, totalsize));
  if (total < sizeof(fdt_header)) return false;
  if (fdt_check_header(tree) != 0) return false;
  const uint32_t struct_offset = header_field(tree, offsetof(fdt_header, off_dt_struct));
  if (struct_offset % cell_size != 0) return false;
  // fdt_check_header has put the structure block inside the total size.
  const uint32_t version = header_field(tree, offsetof(fdt_header, version));
  const uint32_t struct_size = version >= first_version_with_struct_size
                                   ? header_field(tree, offsetof(fdt_header, size_dt_struct))
                                   : total - struct_offset;
  return tag_chain_is_sound(tree + struct_offset, struct_size, version);
}

// [start, end) of one memory entry; the end in 64 bits.
struct ram_range {
  uint32_t start;
  uint64_t end;
};

// One entry of address cells then size cells. False for an entry of size 0
// or one that starts above 4 GiB, which the kernel cannot be placed in.
bool read_ram_range(const uint8_t *entry, uint32_t address_cells, uint32_t size_cells,
                    ram_range *range) {
  const uint64_t size = dt_read_cells(entry + cell_size * address_cells, size_cells);
  if (size == 0) return false;
  if (address_cells == 2 && load_be32(entry) != 0) return false;
  range->start = load_be32(entry + cell_size * (address_cells - 1));
  // A size close to 2^64 would wrap the end below the start.
  range->end = size > UINT64_MAX - range->start ? UINT64_MAX : range->start + size;
  return true;
}

const uint8_t *get_property(const uint8_t *tree, int node, const char *name, int *length) {
  return static_cast<const uint8_t *>(fdt_getprop(tree, node, name, length));
}

}  // namespace

extern "C" uint64_t dt_read_cells(const void *cells, uint32_t count) {
  const auto *p = static_cast<const uint8_t *>(cells);
  if (count > 1) return uint64_t{load_be32(p)} << 32 | load_be32(p + cell_size);
  return load_be32(p);
}

extern "C" uint32_t dt_root_cell_count(const void *device_tree, const char *name) {
  const int root = fdt_path_offset(device_tree, "/");
  if (root < 0) return 1;
  int length = 0;
  const auto *value = get_property(static_cast<const uint8_t *>(device_tree), root, name, &length);
  if (value == nullptr || length < static_cast<int>(cell_size)) return 1;
  return load_be32(value);
}

extern "C" uint32_t dt_choose_ram_base(uint32_t guess, const void *device_tree) {
  const auto *tree = static_cast<const uint8_t *>(device_tree);
  // A tag list, or no tree at all, keeps the guess.
  if (tree == nullptr || load_be32(tree) != FDT_MAGIC) return guess;
  if (!tree_is_sound(tree)) return guess;

  const uint32_t address_cells = dt_root_cell_count(tree, "#address-cells");
  const uint32_t size_cells = dt_root_cell_count(tree, "#size-cells");
  if (address_cells == 0 || address_cells > 2 || size_cells == 0 || size_cells > 2) return guess;
  const uint32_t entry_cells = address_cells + size_cells;

  ram_range usable = {0, 0};
  bool have_usable = false;
  const int chosen = fdt_path_offset(tree, "/chosen");
  if (chosen >= 0) {
    int length = 0;
    const auto *value = get_property(tree, chosen, "tavro,usable-memory-range", &length);
    if (value != nullptr && length >= static_cast<int>(cell_size * entry_cells)) {
      if (!read_ram_range(value, address_cells, size_cells, &usable)) return guess;
      have_usable = true;
    }
  }

  int node = fdt_next_node(tree, -1, nullptr);
  if (node < 0) return guess;
  bool found = false;
  uint32_t best = 0;
  for (; node >= 0; node = fdt_next_node(tree, node, nullptr)) {
    int length = 0;
    const auto *type = get_property(tree, node, "device_type", &length);
    // strcmp reads at most the 7 bytes of "memory" and its NUL: it stays
    // inside a value that long, and a shorter one cannot match anyway.
    if (type == nullptr || length < static_cast<int>(sizeof(memory_device_type)) ||
        strcmp(reinterpret_cast<const char *>(type), memory_device_type) != 0)
      continue;
    const uint8_t *entry = get_property(tree, node, "tavro,usable-memory", &length);
    if (entry == nullptr) entry = get_property(tree, node, "reg", &length);
    if (entry == nullptr || length < 0) continue;

    // Whole entries only; a trailing partial entry is ignored.
    for (uint32_t cells = static_cast<uint32_t>(length) / cell_size; cells >= entry_cells;
         cells -= entry_cells, entry += cell_size * entry_cells) {
      ram_range bank;
      if (!read_ram_range(entry, address_cells, size_cells, &bank)) continue;
      uint32_t candidate = bank.start;
      if (!have_usable) {
        if (bank.start <= guess && guess < bank.end) return guess;
      } else {
        if (usable.start > candidate) candidate = usable.start;
        const uint64_t end = bank.end < usable.end ? bank.end : usable.end;
        if (candidate >= end) continue;
      }
      if (!found || candidate < best) best = candidate;
      found = true;
    }
  }
  if (!found) return guess;
  // Above the last 2 MiB boundary below 4 GiB nothing can be rounded up to:
  // keep the guess rather than wrap to address 0.
  if (best > highest_ram_base) return guess;
  return (best + ram_base_align_mask) & ~ram_base_align_mask;
}
