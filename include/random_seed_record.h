// The random seed the UEFI stub hands to the kernel as a configuration table,
// under random_seed_table_guid (also the vendor GUID of the "RandomSeed"
// variable it drains). The kernel (and our test kernel) reads it with exactly
// this layout. Little-endian.
#pragma once
#include "boot_layout.h"

#define RANDOM_SEED_RECORD_HEADER_SIZE TAVRO_U(4)

#ifndef __ASSEMBLER__
#include <stddef.h>
#include <stdint.h>

#include "efi_guid.h"

// Lives in EfiACPIReclaimMemory pool; the block may be longer than
// 4 + byte_count (room kept for a source that then failed).
struct random_seed_record {
  uint32_t byte_count;    // bytes of seed_bytes
  uint8_t seed_bytes[];   // generator's bytes, then the variable's, then an earlier table's
};
static_assert(offsetof(random_seed_record, seed_bytes) == RANDOM_SEED_RECORD_HEADER_SIZE, "");
static_assert(sizeof(random_seed_record) == RANDOM_SEED_RECORD_HEADER_SIZE, "");

constexpr EFI_GUID random_seed_table_guid = {
    0x1CE1E5BC, 0x7CEB, 0x42F2, {0x81, 0xE5, 0x8A, 0xAD, 0xF1, 0x80, 0xF5, 0x7B}};
#endif
