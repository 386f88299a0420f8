/*
 * Finds and reads PCI configuration headers through the ECAM window recorded in TreeFacts. The
 * address from the first function goes to the second, which does not check it, so a result of 0
 * must be dropped in between.
 */
#include "pci_ecam.h"

namespace {

constexpr uint32_t ecam_bus_shift = 20;
constexpr uint32_t ecam_device_shift = 15;
constexpr uint32_t no_function = 0xFFFFFFFF;  // what an absent function reads as
constexpr uint64_t four_gib = 0x100000000ULL;

}  // namespace

uint32_t ecam_function_address(const TreeFacts &facts, uint32_t bus, uint32_t device) {
  if (!facts.has_ecam) return 0;
  // Bus 1, device 2 gives 0x100000 | 0x10000 = 0x110000.
  const uint64_t offset = (uint64_t{bus} << ecam_bus_shift) | (uint64_t{device} << ecam_device_shift);
  const uint64_t header_end = offset + pci_header_words * 4;
  if (header_end > facts.ecam_size || facts.ecam_base + header_end > four_gib) return 0;
  return static_cast<uint32_t>(facts.ecam_base + offset);
}

bool read_pci_header(uint32_t address, uint32_t (&words)[pci_header_words]) {
  const volatile uint32_t *config = reinterpret_cast<const volatile uint32_t *>(address);
  const uint32_t ids = config[0];
  if (ids == no_function || ids == 0) return false;
  // Reached only when a function answered; otherwise the caller's words stay as they were.
  for (uint32_t i = 0; i < pci_header_words; ++i) words[i] = config[i];
  return true;
}
