// Records the UEFI stub hands to the kernel through configuration tables and
// the device tree, with their GUIDs: the kernel (and our test kernel) reads
// them with exactly these layouts. Little-endian, fixed-width fields only.
#pragma once
#include "boot_layout.h"

// boot_memory_map: the header before the firmware's descriptors.
#define BOOT_MEMORY_MAP_HEADER_SIZE TAVRO_U(24)
// Room kept beyond the size the firmware first reports, in descriptors.
#define BOOT_MEMORY_MAP_SPARE_DESCRIPTORS TAVRO_U(32)

#ifndef __ASSEMBLER__
#include <stddef.h>
#include <stdint.h>

#include "efi_guid.h"

// The firmware's memory map as the stub took it last, published for the
// kernel (EfiACPIReclaimMemory) or kept as a private snapshot (EfiLoaderData).
struct boot_memory_map {
  uint32_t memory_map_size;     // into GetMemoryMap: room at descriptors; out: bytes filled
  uint32_t descriptor_size;     // stride of one descriptor, as the firmware reports it
  uint32_t descriptor_version;
  uint32_t memory_map_key;      // what ExitBootServices is given
  uint32_t capacity;            // bytes of room at descriptors
  uint32_t reserved;            // not written: puts descriptors on an 8-byte boundary
  alignas(8) uint8_t descriptors[];  // EFI_MEMORY_DESCRIPTORs, stride descriptor_size
};
static_assert(offsetof(boot_memory_map, descriptor_size) == 4, "");
static_assert(offsetof(boot_memory_map, descriptor_version) == 8, "");
static_assert(offsetof(boot_memory_map, memory_map_key) == 12, "");
static_assert(offsetof(boot_memory_map, capacity) == 16, "");
static_assert(offsetof(boot_memory_map, descriptors) == BOOT_MEMORY_MAP_HEADER_SIZE, "");

// Processor mode and system control register when the stub started, and just
// before it handed over.
struct cpu_state_record {
  uint32_t mode_at_entry;       // CPSR
  uint32_t control_at_entry;    // HSCTLR in HYP mode, else SCTLR
  uint32_t mode_after_exit;
  uint32_t control_after_exit;
};
static_assert(sizeof(cpu_state_record) == 16, "");

// Published empty; what goes into it is the kernel's business.
struct memory_reservation_record {
  uint32_t size;
  uint32_t count;
  uint64_t next;
};
static_assert(sizeof(memory_reservation_record) == 16 && offsetof(memory_reservation_record, next) == 8, "");

constexpr EFI_GUID boot_memory_map_table_guid = {
    0x800F683F, 0xD08B, 0x423A, {0xA2, 0x93, 0x96, 0x5C, 0x3C, 0x6F, 0xE2, 0xB4}};
constexpr EFI_GUID cpu_state_table_guid = {
    0xEF79E4AA, 0x3C3D, 0x4989, {0xB9, 0x02, 0x07, 0xA9, 0x43, 0xE5, 0x50, 0xD2}};
constexpr EFI_GUID memory_reservation_table_guid = {
    0x888EB0C6, 0x8EDE, 0x4FF5, {0xA8, 0xF0, 0x9A, 0xEE, 0x5C, 0xB9, 0x77, 0xC2}};
#endif
