#include <string.h>

#include "memory/memory_map.h"
#include "options/options.h"

namespace {

constexpr uint64_t runtime_virtual_base = 0x20000000;
constexpr uint64_t small_region_alignment = 0x10000;  // 64 KiB
constexpr uint64_t large_region_alignment = 0x200000;  // 2 MiB

// Whether copies of every runtime descriptor fit the virtual map's room.
bool runtime_copies_fit(const uint8_t *descriptors, uint32_t map_size, uint32_t descriptor_size,
                        uint32_t capacity) {
  uint32_t room = capacity;
  for (uint32_t offset = 0; map_size - offset >= descriptor_size; offset += descriptor_size) {
    if (!is_runtime(read_descriptor(descriptors + offset))) continue;
    if (room < descriptor_size) return false;
    room -= descriptor_size;
  }
  return true;
}

}  // namespace

void assign_runtime_virtual_addresses(uint8_t *descriptors, uint32_t map_size, uint32_t descriptor_size,
                                      exit_boot_context *context) {
  // Each pass stands on its own: a re-read map is assigned afresh.
  context->virtual_map_count = 0;
  context->virtual_map_overflowed = false;
  if (!descriptor_size_usable(descriptor_size)) return;  // refused where the map was taken

  bool keep_physical = no_virtual_map_flag != 0;
  // Runtime services keep working at their physical addresses rather than
  // get a partial virtual map, or one read with the stride it was reserved
  // with (what SetVirtualAddressMap is told) when the map's own differs.
  if (!keep_physical && (descriptor_size != context->virtual_map_descriptor_size ||
                         !runtime_copies_fit(descriptors, map_size, descriptor_size,
                                             context->virtual_map_capacity))) {
    context->virtual_map_overflowed = true;
    keep_physical = true;
  }

  uint64_t base = runtime_virtual_base;
  uint8_t *cursor = context->virtual_map;
  for (uint32_t offset = 0; map_size - offset >= descriptor_size; offset += descriptor_size) {
    uint8_t *at = descriptors + offset;
    const EFI_MEMORY_DESCRIPTOR d = read_descriptor(at);
    if (!is_runtime(d)) continue;
    write_virtual_start(at, d.PhysicalStart);
    if (keep_physical) continue;

    // Each region keeps its offset within 64 KiB; one of 2 MiB or more on a
    // 2 MiB boundary keeps it within 2 MiB, so that it can be mapped by
    // sections.
    const uint64_t start = d.PhysicalStart & ~(small_region_alignment - 1);
    const uint64_t size = d.PhysicalStart + (d.NumberOfPages << efi_page_shift) - start;
    const uint64_t alignment =
        (d.PhysicalStart & (large_region_alignment - 1)) == 0 && size >= large_region_alignment
            ? large_region_alignment
            : small_region_alignment;
    base = ((base - 1) | (alignment - 1)) + 1;
    write_virtual_start(at, base + (d.PhysicalStart - start));
    base += size;

    memcpy(cursor, at, descriptor_size);
    cursor += descriptor_size;
    ++context->virtual_map_count;
  }
}
