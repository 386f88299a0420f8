// The memory-attribute protocol: read-only and execute-never attributes of
// ranges of memory, where the firmware offers them.
#pragma once

#include "firmware/efi_types.h"

constexpr EFI_GUID EFI_MEMORY_ATTRIBUTE_PROTOCOL_GUID = {
    0xF4560CF6, 0x40EC, 0x4B4A, {0xA1, 0x92, 0xBF, 0x1D, 0x57, 0xD0, 0xB1, 0x89}};

struct EFI_MEMORY_ATTRIBUTE_PROTOCOL;

// Addresses and lengths are 64-bit, so each goes in an even register pair.
using EFI_GET_MEMORY_ATTRIBUTES = EFI_STATUS(EFIAPI *)(EFI_MEMORY_ATTRIBUTE_PROTOCOL *This,
                                                       EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length,
                                                       UINT64 *Attributes);
using EFI_SET_MEMORY_ATTRIBUTES = EFI_STATUS(EFIAPI *)(EFI_MEMORY_ATTRIBUTE_PROTOCOL *This,
                                                       EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length,
                                                       UINT64 Attributes);
using EFI_CLEAR_MEMORY_ATTRIBUTES = EFI_STATUS(EFIAPI *)(EFI_MEMORY_ATTRIBUTE_PROTOCOL *This,
                                                         EFI_PHYSICAL_ADDRESS BaseAddress, UINT64 Length,
                                                         UINT64 Attributes);

struct EFI_MEMORY_ATTRIBUTE_PROTOCOL {
  EFI_GET_MEMORY_ATTRIBUTES GetMemoryAttributes;
  EFI_SET_MEMORY_ATTRIBUTES SetMemoryAttributes;
  EFI_CLEAR_MEMORY_ATTRIBUTES ClearMemoryAttributes;
};
static_assert(sizeof(EFI_MEMORY_ATTRIBUTE_PROTOCOL) == 12, "three services, in this order");
