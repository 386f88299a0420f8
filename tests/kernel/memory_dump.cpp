#include "memory_dump.h"

#include "../common/semihosting.h"
#include "pci_ecam.h"
#include "tree_facts.h"

namespace {

// Tables whose record says how many more bytes belong to it, by GUID (the
// UEFI byte layout): the initial RAM disk (u32 start, u32 length) and the TPM
// log (u32 length of the log after its 9-byte header, then 3 bytes of tail).
constexpr uint8_t initrd_guid[16] = {0x27, 0xE4, 0x68, 0x55, 0xFC, 0x68, 0x3D, 0x4F,
                                     0xAC, 0x74, 0xCA, 0x55, 0x52, 0x31, 0xCC, 0x68};
constexpr uint8_t tpm_log_guid[16] = {0xB0, 0x9C, 0x79, 0xB7, 0xA2, 0xEC, 0x43, 0x49,
                                      0x96, 0x67, 0x1F, 0xAE, 0x07, 0xB7, 0x47, 0xFA};
constexpr uint32_t tpm_log_overhead = 12;
// The firmware's final-events table: its events follow a 16-byte header, and
// only a log's header event tells their sizes, so a fixed stretch is taken.
constexpr uint8_t final_events_guid[16] = {0x96, 0xD0, 0x2E, 0x1E, 0xE2, 0x30, 0x54, 0x42,
                                           0xBD, 0x89, 0x86, 0x3B, 0xBE, 0xF8, 0x23, 0x25};

struct Dump {
  uint32_t handle;
  uint32_t records;
};

// A record of length bytes taken from bytes, filed under address.
void put_copy(Dump &d, uint32_t address, const void *bytes, uint32_t length) {
  const uint32_t head[2] = {address, length};
  if (semihosting::write_file(d.handle, head, sizeof head) && semihosting::write_file(d.handle, bytes, length))
    ++d.records;
}

void put_record(Dump &d, uint32_t address, uint32_t length) {
  put_copy(d, address, reinterpret_cast<const void *>(address), length);
}

// Configuration space is read by the processor, never by the host's copy.
void put_pci_headers(Dump &d, const TreeFacts &facts) {
  for (uint32_t bus = 0; bus < pci_scanned_buses; ++bus) {
    for (uint32_t device = 0; device < pci_devices_per_bus; ++device) {
      uint32_t words[pci_header_words];
      const uint32_t address = ecam_function_address(facts, bus, device);
      if (address != 0 && read_pci_header(address, words)) put_copy(d, address, words, sizeof words);
    }
  }
}

uint32_t read_word(uint32_t address) { return *reinterpret_cast<const volatile uint32_t *>(address); }

uint32_t capped(uint32_t n, uint32_t cap) { return n < cap ? n : cap; }

// Records [address, address + length) when all of it lies inside RAM.
bool put_in_memory(Dump &d, const TreeFacts &facts, uint64_t address, uint32_t length) {
  if (length == 0 || memory_room(facts, address) < length) return false;
  put_record(d, static_cast<uint32_t>(address), length);
  return true;
}

// The kernel itself reads only the words it needs to find the next table
// (semihosting copies the rest), so only those need be aligned.
void put_uefi_tables(Dump &d, const TreeFacts &facts) {
  if (!put_in_memory(d, facts, facts.system_table, dump_system_table_size)) return;
  ConfigTable table;
  if (!find_config_table(facts, dump_config_entries_cap, table) ||
      !put_in_memory(d, facts, table.entries, table.count * dump_config_entry_size)) {
    return;
  }
  for (uint32_t i = 0; i < table.count; ++i) {
    const uint32_t vendor = config_vendor_table(facts, table, i);
    const uint32_t room = memory_room(facts, vendor);
    if (!put_in_memory(d, facts, vendor, capped(room, dump_vendor_table_bytes)) || (vendor & 3) != 0) continue;
    if (config_entry_is(table, i, initrd_guid)) {
      put_in_memory(d, facts, read_word(vendor), capped(read_word(vendor + 4), dump_initrd_cap));
    } else if (config_entry_is(table, i, tpm_log_guid)) {
      put_in_memory(d, facts, vendor, capped(tpm_log_overhead + read_word(vendor), capped(room, dump_tpm_log_cap)));
    } else if (config_entry_is(table, i, final_events_guid)) {
      put_in_memory(d, facts, vendor, capped(room, dump_tpm_log_cap));
    }
  }
}

}  // namespace

uint32_t write_memory_dump(uint32_t r2) {
  if ((r2 & 3) != 0) return 0;
  const uint8_t *tree = reinterpret_cast<const uint8_t *>(r2);
  if (read_be32(tree) != fdt_magic) return 0;
  uint32_t size = read_be32(tree + 4);
  if (size > dump_tree_cap) size = dump_tree_cap;

  Dump d = {semihosting::create_file(dump_file_name), 0};
  if (d.handle == semihosting::no_file) return 0;
  const uint32_t magic = dump_magic;
  semihosting::write_file(d.handle, &magic, sizeof magic);
  put_record(d, r2, size);

  TreeFacts facts;
  // A tree that breaks off still gives what came before the break.
  read_tree_facts(tree, facts);
  if (facts.has_system_table) put_uefi_tables(d, facts);
  if (facts.has_mmap_start && facts.has_mmap_size) put_in_memory(d, facts, facts.mmap_start, facts.mmap_size);
  put_pci_headers(d, facts);
  semihosting::close_file(d.handle);
  return d.records;
}
