#include "firmware/firmware.h"
#include "memory/memory_map.h"
#include "memory/pages.h"

namespace {

constexpr uint64_t four_gib = uint64_t{1} << 32;

// The lowest aligned block of pages in d at or above minimum, when it lies
// wholly inside d and below 4 GiB (its callers keep 32-bit addresses).
bool block_in(const EFI_MEMORY_DESCRIPTOR &d, uint32_t pages, uint32_t alignment, uint32_t minimum,
              uint64_t *block) {
  if (d.Type != EfiConventionalMemory) return false;
  if ((d.Attribute & EFI_MEMORY_HOT_PLUGGABLE) != 0) return false;
  if (d.NumberOfPages < pages) return false;
  // Checked first, so that the rounding below cannot wrap.
  if (d.PhysicalStart >= four_gib) return false;
  const uint64_t start = d.PhysicalStart > minimum ? d.PhysicalStart : minimum;
  const uint64_t aligned = ((start - 1) | (alignment - 1)) + 1;
  const uint64_t end = aligned + (uint64_t{pages} << efi_page_shift);
  if (end > four_gib) return false;
  // Pages from the descriptor's start to the block's end, against its count
  // (no multiplication of the firmware's count, which could overflow).
  const uint64_t span = end - d.PhysicalStart;
  if (((span + efi_page_mask) >> efi_page_shift) > d.NumberOfPages) return false;
  *block = aligned;
  return true;
}

}  // namespace

EFI_STATUS alloc_first_fit_above(uint32_t size, uint32_t alignment, uint32_t *address, uint32_t minimum) {
  boot_memory_map *map = nullptr;
  const EFI_STATUS status = snapshot_memory_map(&map, false);
  if (status != EFI_SUCCESS) return status;

  const uint32_t pages = pages_for_bytes(size);
  if (alignment < efi_page_size) alignment = efi_page_size;

  bool found = false;
  const uint32_t stride = map->descriptor_size;
  for (uint32_t offset = 0; map->memory_map_size - offset >= stride; offset += stride) {
    const EFI_MEMORY_DESCRIPTOR d = read_descriptor(map->descriptors + offset);
    uint64_t block = 0;
    if (!block_in(d, pages, alignment, minimum, &block)) continue;
    EFI_PHYSICAL_ADDRESS granted = block;
    // A refusal only means this block is taken; another descriptor may do.
    if (boot_services()->AllocatePages(AllocateAddress, EfiLoaderData, pages, &granted) == EFI_SUCCESS) {
      *address = static_cast<uint32_t>(block);
      found = true;
      break;
    }
  }
  (void)boot_services()->FreePool(map);
  return found ? EFI_SUCCESS : EFI_NOT_FOUND;
}
