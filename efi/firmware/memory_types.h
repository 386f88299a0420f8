// Memory types, allocation kinds and the memory descriptor of the firmware's
// memory map, as UEFI lays them out on a 32-bit machine.
#pragma once

#include "firmware/efi_types.h"

enum EFI_MEMORY_TYPE : uint32_t {
  EfiReservedMemoryType = 0,
  EfiLoaderCode = 1,
  EfiLoaderData = 2,
  EfiBootServicesCode = 3,
  EfiBootServicesData = 4,
  EfiRuntimeServicesCode = 5,
  EfiRuntimeServicesData = 6,
  EfiConventionalMemory = 7,
  EfiUnusableMemory = 8,
  EfiACPIReclaimMemory = 9,
  EfiACPIMemoryNVS = 10,
  EfiMemoryMappedIO = 11,
  EfiMemoryMappedIOPortSpace = 12,
  EfiPalCode = 13,
  EfiPersistentMemory = 14,
};

enum EFI_ALLOCATE_TYPE : uint32_t {
  AllocateAnyPages = 0,
  AllocateMaxAddress = 1,
  AllocateAddress = 2,
};

// Firmware pages are always 4 KiB, whatever the processor's page size.
constexpr uint32_t efi_page_shift = 12;
constexpr uint32_t efi_page_size = 1u << efi_page_shift;
constexpr uint32_t efi_page_mask = efi_page_size - 1;

// Attribute bits of a descriptor.
constexpr uint64_t EFI_MEMORY_XP = 0x4000;
constexpr uint64_t EFI_MEMORY_RO = 0x20000;
constexpr uint64_t EFI_MEMORY_HOT_PLUGGABLE = 0x100000;
constexpr uint64_t EFI_MEMORY_RUNTIME = 0x8000000000000000ull;

// One entry of the memory map. The firmware's stride (descriptor size) may be
// larger than this structure: walk a map by that stride, never by sizeof.
struct EFI_MEMORY_DESCRIPTOR {
  UINT32 Type;
  UINT32 Reserved;  // padding: the 64-bit fields are 8-aligned
  EFI_PHYSICAL_ADDRESS PhysicalStart;
  EFI_VIRTUAL_ADDRESS VirtualStart;
  UINT64 NumberOfPages;
  UINT64 Attribute;
};
static_assert(offsetof(EFI_MEMORY_DESCRIPTOR, Type) == 0, "");
static_assert(offsetof(EFI_MEMORY_DESCRIPTOR, PhysicalStart) == 8, "u64 is 8-aligned");
static_assert(offsetof(EFI_MEMORY_DESCRIPTOR, VirtualStart) == 16, "");
static_assert(offsetof(EFI_MEMORY_DESCRIPTOR, NumberOfPages) == 24, "");
static_assert(offsetof(EFI_MEMORY_DESCRIPTOR, Attribute) == 32, "");
static_assert(sizeof(EFI_MEMORY_DESCRIPTOR) == 40, "the smallest stride a firmware may report");
