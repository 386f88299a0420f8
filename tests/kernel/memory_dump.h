// The test kernel's memory dump: what it was handed, written through
// semihosting into dump_file_name in QEMU's working directory, for the tests
// to read back after the run.
//
// File format (little-endian): the 4 bytes dump_magic, then records of
// u32 address, u32 length and that many bytes copied from the address.
// Records: the device tree at r2 (its total size, capped); then, when its
// /chosen names a UEFI system table, the system table, the configuration
// table array, the first bytes of each vendor table and the memory map;
// for the initial RAM disk's table the RAM disk itself, for the TPM log's
// table the whole record, and a longer stretch of the firmware's final-events
// table (all capped); last, the 64-byte header of function 0 of every device
// on PCI buses 0 to 3 behind the tree's ECAM window (pci_ecam.h), filed under
// its ECAM address. Apart from that window, only addresses inside the tree's
// memory nodes are followed.
#pragma once
#include <stdint.h>

constexpr char dump_file_name[] = "tk-dump.bin";
constexpr uint32_t dump_magic = 0x31444B54;  // "TKD1"
constexpr uint32_t dump_tree_cap = 0x200000;
constexpr uint32_t dump_system_table_size = 0x48;
constexpr uint32_t dump_config_entry_size = 20;
constexpr uint32_t dump_config_entries_cap = 64;
constexpr uint32_t dump_vendor_table_bytes = 256;
constexpr uint32_t dump_initrd_cap = 0x100000;
constexpr uint32_t dump_tpm_log_cap = 0x10000;

// Writes the dump when r2 holds a device tree; returns the records written
// (0: no tree at r2, or the host refused the file).
uint32_t write_memory_dump(uint32_t r2);
