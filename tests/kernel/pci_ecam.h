// PCI configuration space as the test kernel sees it through the ECAM window
// that the device tree's PCI host node describes: the tests check what the
// firmware and the boot left in the functions' command registers.
#pragma once
#include <stdint.h>

#include "tree_facts.h"

constexpr uint32_t pci_scanned_buses = 4;     // the host bus and those behind a few root ports
constexpr uint32_t pci_devices_per_bus = 32;
constexpr uint32_t pci_header_words = 16;     // the common 64-byte header

// ECAM address of function 0 of bus:device, or 0 when the window does not
// cover it or lies beyond what a 32-bit pointer reaches.
uint32_t ecam_function_address(const TreeFacts &facts, uint32_t bus, uint32_t device);

// Reads a function's header word by word (the window takes only aligned
// 32-bit reads); false when no function answers there.
bool read_pci_header(uint32_t address, uint32_t (&words)[pci_header_words]);
