// A walker of the flattened tree's structure block, just enough for the test
// kernel: it runs before anything is known about the tree's neighbourhood, so
// every offset is checked against the sizes in the header.
#include "tree_facts.h"

namespace {

constexpr uint32_t token_begin_node = 1;
constexpr uint32_t token_end_node = 2;
constexpr uint32_t token_prop = 3;
constexpr uint32_t token_nop = 4;
constexpr uint32_t token_end = 9;

// Header fields, as byte offsets.
constexpr uint32_t header_total_size = 4;
constexpr uint32_t header_struct_offset = 8;
constexpr uint32_t header_strings_offset = 12;
constexpr uint32_t header_strings_size = 32;
constexpr uint32_t header_struct_size = 36;

constexpr uint64_t four_gib = 0x100000000ULL;

// Memory descriptor fields, as byte offsets.
constexpr uint32_t descriptor_physical_start = 8;
constexpr uint32_t descriptor_virtual_start = 16;
constexpr uint32_t descriptor_pages = 24;
constexpr uint32_t descriptor_attribute_high = 36;
constexpr uint32_t memory_runtime_high_bit = 0x80000000;
constexpr uint32_t smallest_descriptor = 40;
constexpr uint32_t page_shift = 12;

// A plain load, so it gives the little-endian value only on a little-endian core, and the address
// must be a multiple of 4; callers check alignment first.
uint32_t read_le32(uint32_t address) { return *reinterpret_cast<const volatile uint32_t *>(address); }

bool same(const char *a, const char *b) {
  while (*a != '\0' && *a == *b) ++a, ++b;
  return *a == *b;
}

// Takes "memory" and "memory@40000000" but not "memory-controller": after the prefix only the end
// or a unit address may follow.
bool is_memory_node(const char *name) {
  const char *want = "memory";
  while (*want != '\0' && *name == *want) ++name, ++want;
  return *want == '\0' && (*name == '\0' || *name == '@');
}

// The high cell comes first. Every count other than 2 reads a single cell, so callers rule out
// other counts beforehand.
uint64_t read_cells(const uint8_t *p, uint32_t cells) {
  return cells == 2 ? (uint64_t{read_be32(p)} << 32) | read_be32(p + 4) : read_be32(p);
}

uint32_t align4(uint32_t n) { return (n + 3) & ~3u; }

// Whether a string list (a "compatible" value) holds want.
bool list_holds(const uint8_t *value, uint32_t length, const char *want) {
  const char *p = reinterpret_cast<const char *>(value);
  for (uint32_t at = 0; at < length;) {
    uint32_t n = 0;
    while (at + n < length && p[at + n] != '\0') ++n;
    // A last string without its terminator inside the value is not compared, since same() would
    // run on past the value's end.
    if (at + n < length && same(p + at, want)) return true;
    at += n + 1;
  }
  return false;
}

// With 2 address cells and 1 size cell an entry takes 12 bytes, so a 24-byte "reg" adds two
// ranges. A partial entry at the end is ignored, as are ranges beyond max_memory_ranges. Cell
// counts outside 1 to 2 add nothing, as wider numbers would not fit 64 bits.
void add_memory(TreeFacts &facts, const uint8_t *reg, uint32_t length, uint32_t address_cells,
                uint32_t size_cells) {
  if (address_cells < 1 || address_cells > 2 || size_cells < 1 || size_cells > 2) return;
  const uint32_t entry = 4 * (address_cells + size_cells);
  for (uint32_t at = 0; at + entry <= length && facts.memory_count < max_memory_ranges; at += entry) {
    MemoryRange &r = facts.memory[facts.memory_count++];
    r.base = read_cells(reg + at, address_cells);
    r.size = read_cells(reg + at + 4 * address_cells, size_cells);
  }
}

// A property with an unexpected length is passed over, which leaves its fact marked absent instead
// of half read.
void take_chosen(TreeFacts &facts, const char *name, const uint8_t *value, uint32_t length) {
  if (length == 8 && same(name, "tavro,uefi-system-table")) {
    facts.has_system_table = true;
    facts.system_table = read_cells(value, 2);
  } else if (length == 8 && same(name, "tavro,uefi-mmap-start")) {
    facts.has_mmap_start = true;
    facts.mmap_start = read_cells(value, 2);
  } else if (length == 4 && same(name, "tavro,uefi-mmap-size")) {
    facts.has_mmap_size = true;
    facts.mmap_size = read_be32(value);
  } else if (length == 4 && same(name, "tavro,uefi-mmap-desc-size")) {
    facts.mmap_desc_size = read_be32(value);
  }
}

}  // namespace

uint32_t read_be32(const uint8_t *p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Walks the tokens once, tracking depth: the root's properties are at depth 1, those of its
// children at 2, and deeper ones are skipped. The magic is not checked here. Only the flags, the
// memory count and the descriptor size are reset, so the other values mean something only when
// their flag is set.
bool read_tree_facts(const uint8_t *tree, TreeFacts &facts) {
  facts.memory_count = 0;
  facts.has_system_table = facts.has_mmap_start = facts.has_mmap_size = facts.has_ecam = false;
  facts.mmap_desc_size = 0;

  const uint32_t total = read_be32(tree + header_total_size);
  const uint32_t strings = read_be32(tree + header_strings_offset);
  const uint32_t strings_size = read_be32(tree + header_strings_size);
  uint32_t at = read_be32(tree + header_struct_offset);
  const uint32_t struct_size = read_be32(tree + header_struct_size);
  // Each offset is compared with total first, so the subtraction after it cannot wrap, whereas
  // adding offset and size could.
  if (at > total || struct_size > total - at || strings > total || strings_size > total - strings) return false;
  const uint32_t end = at + struct_size;

  // The fallback cell counts of a root without them.
  uint32_t address_cells = 2, size_cells = 1;
  uint32_t depth = 0;
  bool in_memory = false, in_chosen = false;
  // The depth-2 node's "reg", kept until its end shows whether it is a PCI host.
  bool is_ecam = false;
  const uint8_t *node_reg = nullptr;
  uint32_t node_reg_length = 0;
  while (end - at >= 4) {
    const uint32_t token = read_be32(tree + at);
    at += 4;
    if (token == token_begin_node) {
      const char *name = reinterpret_cast<const char *>(tree + at);
      uint32_t length = 0;
      while (at + length < end && name[length] != '\0') ++length;
      if (at + length >= end) return false;
      // The name is padded together with its terminator: "chosen" takes 7 bytes and moves the
      // position by 8.
      at += align4(length + 1);
      ++depth;
      if (depth == 2) {
        in_memory = is_memory_node(name);
        in_chosen = same(name, "chosen");
        is_ecam = false;
        node_reg = nullptr;
      }
    } else if (token == token_end_node) {
      if (depth == 0) return false;
      const uint32_t entry = 4 * (address_cells + size_cells);
      // Decided at the node's end because "reg" and "compatible" may come in either order. The
      // range is read with the root's cell counts, as a node's "reg" follows its parent's, and
      // has_ecam lets the first match win.
      if (depth == 2 && is_ecam && node_reg != nullptr && !facts.has_ecam && address_cells >= 1 &&
          address_cells <= 2 && size_cells >= 1 && size_cells <= 2 && node_reg_length >= entry) {
        facts.has_ecam = true;
        facts.ecam_base = read_cells(node_reg, address_cells);
        facts.ecam_size = read_cells(node_reg + 4 * address_cells, size_cells);
      }
      // Closing a depth-3 child returns to depth 2 and keeps the flags; closing the depth-2 node
      // itself clears them.
      if (--depth < 2) in_memory = in_chosen = false;
    } else if (token == token_prop) {
      if (end - at < 8) return false;
      const uint32_t length = read_be32(tree + at);
      const uint32_t name_offset = read_be32(tree + at + 4);
      at += 8;
      if (length > end - at || name_offset >= strings_size) return false;
      const uint8_t *value = tree + at;
      at += align4(length);
      const char *name = reinterpret_cast<const char *>(tree + strings + name_offset);
      // The format puts a node's properties before its subnodes, so the root's counts are known
      // before any child's "reg" is read.
      if (depth == 1 && length == 4 && same(name, "#address-cells")) address_cells = read_be32(value);
      if (depth == 1 && length == 4 && same(name, "#size-cells")) size_cells = read_be32(value);
      if (depth == 2 && in_memory && same(name, "reg")) add_memory(facts, value, length, address_cells, size_cells);
      if (depth == 2 && in_chosen) take_chosen(facts, name, value, length);
      if (depth == 2 && same(name, "compatible") && list_holds(value, length, "pci-host-ecam-generic")) is_ecam = true;
      if (depth == 2 && same(name, "reg")) node_reg = value, node_reg_length = length;
    } else if (token == token_end) {
      // The end token counts as success only when every opened node was closed.
      return depth == 0;
    } else if (token != token_nop) {
      return false;
    }
  }
  return false;
}

// The first range holding the address decides, and adjoining ranges are not joined. With base
// 0x40000000 and size 0x10000000, address 0x4FFFFFF0 has 16 bytes of room.
uint32_t memory_room(const TreeFacts &facts, uint64_t address) {
  for (uint32_t i = 0; i < facts.memory_count; ++i) {
    const MemoryRange &r = facts.memory[i];
    uint64_t top = r.base + r.size;
    // Also catches a sum that wrapped past 64 bits. A range starting at or above 4 GiB then
    // matches no address.
    if (top > four_gib || top < r.base) top = four_gib;
    if (address < r.base || address >= top) continue;
    const uint64_t room = top - address;
    // A range covering all 4 GiB asked about address 0 has one byte more room than 32 bits hold.
    return room > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(room);
  }
  return 0;
}

// The first runtime descriptor whose virtual span holds the address wins. With virtual start
// 0x20000000, physical start 0x7F000000 and 4 pages, 0x20001010 becomes 0x7F001010.
uint64_t uefi_physical_address(const TreeFacts &facts, uint64_t address) {
  const uint32_t stride = facts.mmap_desc_size;
  // The whole map must lie in one memory range, and a descriptor must reach past its attribute
  // word at offset 36. Start and stride must both be multiples of 4 to keep the word reads
  // aligned. Otherwise the address is returned untranslated.
  if (!facts.has_mmap_start || !facts.has_mmap_size || stride < smallest_descriptor ||
      memory_room(facts, facts.mmap_start) < facts.mmap_size || (facts.mmap_start & 3) != 0 || (stride & 3) != 0)
    return address;
  const uint32_t map = static_cast<uint32_t>(facts.mmap_start);
  // Steps by the firmware's stated descriptor size, which may exceed the 40 bytes used here.
  for (uint32_t at = 0; at + stride <= facts.mmap_size; at += stride) {
    const uint32_t d = map + at;
    if ((read_le32(d + descriptor_attribute_high) & memory_runtime_high_bit) == 0) continue;
    const uint64_t virt = read_le32(d + descriptor_virtual_start) |
                          (uint64_t{read_le32(d + descriptor_virtual_start + 4)} << 32);
    const uint64_t pages = read_le32(d + descriptor_pages) | (uint64_t{read_le32(d + descriptor_pages + 4)} << 32);
    // The first test keeps the subtraction in the second from wrapping.
    if (address < virt || address - virt >= (pages << page_shift)) continue;
    const uint64_t phys = read_le32(d + descriptor_physical_start) |
                          (uint64_t{read_le32(d + descriptor_physical_start + 4)} << 32);
    return phys + (address - virt);
  }
  return address;
}

namespace {

// System-table fields and the vendor-table field of an entry, as byte offsets.
constexpr uint32_t system_table_entry_count = 0x40;
constexpr uint32_t system_table_entries = 0x44;
constexpr uint32_t config_entry_vendor_table = 16;

uint32_t read_table_word(uint32_t address) { return *reinterpret_cast<const volatile uint32_t *>(address); }

}  // namespace

// The system table's own address is used as given, while the entries pointer inside it goes
// through uefi_physical_address. On false, table is left unchanged; a count of zero still
// succeeds.
bool find_config_table(const TreeFacts &facts, uint32_t cap, ConfigTable &table) {
  const uint64_t system_table = facts.system_table;
  if (!facts.has_system_table || (system_table & 3) != 0 ||
      memory_room(facts, system_table) < system_table_entries + 4) {
    return false;
  }
  const uint32_t at = static_cast<uint32_t>(system_table);
  uint32_t count = read_table_word(at + system_table_entry_count);
  // Capped before the multiplication below: with a cap of 64 the entries need at most 1280 bytes,
  // whatever count the table holds.
  if (count > cap) count = cap;
  const uint64_t entries = uefi_physical_address(facts, read_table_word(at + system_table_entries));
  if ((entries & 3) != 0 || memory_room(facts, entries) < count * config_entry_size) return false;
  table = {static_cast<uint32_t>(entries), count};
  return true;
}

// Compares the GUID byte by byte in stored order. The index is not checked, so i must be below
// table.count.
bool config_entry_is(const ConfigTable &table, uint32_t i, const uint8_t *guid) {
  const auto *have = reinterpret_cast<const volatile uint8_t *>(table.entries + i * config_entry_size);
  for (uint32_t b = 0; b < 16; ++b) {
    if (have[b] != guid[b]) return false;
  }
  return true;
}

// The result is not checked against RAM, so ask memory_room before reading there. For entry 2 the
// pointer is read at offset 2 * 20 + 16 = 56.
uint32_t config_vendor_table(const TreeFacts &facts, const ConfigTable &table, uint32_t i) {
  return static_cast<uint32_t>(uefi_physical_address(
      facts, read_table_word(table.entries + i * config_entry_size + config_entry_vendor_table)));
}
