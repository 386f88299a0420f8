// What the test kernel takes from the device tree it was handed: where RAM
// is, so that every address it follows leads into memory and nothing faults,
// and the /chosen values that lead to the UEFI tables.
#pragma once
#include <stdint.h>

constexpr uint32_t fdt_magic = 0xD00DFEED;
constexpr uint32_t max_memory_ranges = 8;

struct MemoryRange {
  uint64_t base, size;
};

struct TreeFacts {
  uint32_t memory_count;
  MemoryRange memory[max_memory_ranges];
  bool has_system_table;
  uint64_t system_table;
  bool has_mmap_start, has_mmap_size;
  uint64_t mmap_start;
  uint32_t mmap_size;
  uint32_t mmap_desc_size;  // 0 when absent
  // The first range of the first node compatible with "pci-host-ecam-generic".
  bool has_ecam;
  uint64_t ecam_base, ecam_size;
};

uint32_t read_be32(const uint8_t *p);

// False when the structure block breaks off or holds an unknown token; the
// facts gathered up to there stay filled in.
bool read_tree_facts(const uint8_t *tree, TreeFacts &facts);

// How many bytes from address on lie inside one memory range (0: outside
// RAM, or above what a 32-bit pointer reaches).
uint32_t memory_room(const TreeFacts &facts, uint64_t address);

// Once the firmware has switched to its virtual map, the pointers inside its
// runtime tables (the system table's configuration table among them) are
// virtual: take such an address back to where it lies, through the runtime
// descriptors of the memory map, as a kernel does. Any other address comes
// back as it is.
uint64_t uefi_physical_address(const TreeFacts &facts, uint64_t address);

// The configuration table the system table names, as a kernel finds it:
// where its entries lie (physical) and how many (at most cap). False when
// the system table or the entries lie outside RAM or are misaligned.
struct ConfigTable {
  uint32_t entries;
  uint32_t count;
};
constexpr uint32_t config_entry_size = 20;  // a 16-byte GUID, then the vendor table's address
bool find_config_table(const TreeFacts &facts, uint32_t cap, ConfigTable &table);

// Entry i: whether its GUID has these bytes (UEFI layout), and where its
// vendor table lies (physical).
bool config_entry_is(const ConfigTable &table, uint32_t i, const uint8_t *guid);
uint32_t config_vendor_table(const TreeFacts &facts, const ConfigTable &table, uint32_t i);
