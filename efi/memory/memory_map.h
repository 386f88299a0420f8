// The firmware's memory map on the UEFI road: snapshots, the exit from boot
// services (one retry on a stale key) and the runtime regions' virtual map.
#pragma once

#include <stdint.h>
#include <string.h>

#include "firmware/efi_types.h"
#include "firmware/memory_types.h"
#include "uefi_records.h"

// A stride smaller than a descriptor (0 included) would make every walk of
// the map read overlapping entries, or never end.
constexpr bool descriptor_size_usable(uint32_t size) { return size >= sizeof(EFI_MEMORY_DESCRIPTOR); }

// The firmware's stride need not keep a descriptor's 64-bit fields aligned:
// they are copied out and in.
inline EFI_MEMORY_DESCRIPTOR read_descriptor(const uint8_t *at) {
  EFI_MEMORY_DESCRIPTOR d;
  memcpy(&d, at, sizeof d);
  return d;
}

inline void write_virtual_start(uint8_t *at, uint64_t address) {
  memcpy(at + offsetof(EFI_MEMORY_DESCRIPTOR, VirtualStart), &address, sizeof address);
}

inline bool is_runtime(const EFI_MEMORY_DESCRIPTOR &d) { return (d.Attribute & EFI_MEMORY_RUNTIME) != 0; }

// What the exit shares with the device-tree step for its duration.
struct exit_boot_context {
  boot_memory_map *memory_map;  // the record the exit callback was last given
  uint8_t *virtual_map;         // runtime descriptors with their virtual addresses
  int32_t virtual_map_count;    // descriptors copied into virtual_map
  void *new_tree;               // the device tree whose /chosen values the callback writes
  uint32_t virtual_map_capacity;  // bytes of room at virtual_map
  uint32_t virtual_map_descriptor_size;  // the stride virtual_map was reserved with
  // The final map had more runtime descriptors than virtual_map holds, or
  // another stride than it was reserved with: they keep their physical
  // addresses and SetVirtualAddressMap is not called.
  bool virtual_map_overflowed;
};

// Runs after every map fetch and before every ExitBootServices; may edit only
// memory that exists already, and may call no firmware service.
using exit_boot_callback = EFI_STATUS (*)(boot_memory_map *record, exit_boot_context *context);

// A snapshot of the map with room for 32 more descriptors; published (as the
// kernel's configuration table, EfiACPIReclaimMemory) or private
// (EfiLoaderData, freed by the caller). Nothing stays held on failure; a
// descriptor size the map cannot be walked by, or a map size beyond the room
// given, gives EFI_LOAD_ERROR.
[[nodiscard]] EFI_STATUS snapshot_memory_map(boot_memory_map **record, bool publish);

// Fetches the whole map into record, with room for its capacity; the fields
// change only on success. A descriptor size the map cannot be walked by, or a
// map size beyond the capacity, gives EFI_LOAD_ERROR.
[[nodiscard]] EFI_STATUS fetch_memory_map(boot_memory_map *record);

// Withdraws a published snapshot from the configuration table and frees it.
void discard_published_map(boot_memory_map *record);

// Leaves boot services on a published final map, retrying once when the map
// key went stale. EFI_SUCCESS: boot services have ended. Sets
// exit_boot_services_called before the first ExitBootServices; from that call
// on the record stays allocated and installed whatever fails.
[[nodiscard]] EFI_STATUS leave_boot_services(EFI_HANDLE image, exit_boot_context *context,
                                             exit_boot_callback callback);

// A buffer as large as the whole map is now, for the runtime descriptors;
// *buffer_size is its size, for context->virtual_map_capacity.
[[nodiscard]] EFI_STATUS reserve_virtual_map_buffer(uint8_t **buffer, uint32_t *buffer_size,
                                                    uint32_t *descriptor_size,
                                                    uint32_t *descriptor_version);

// Gives every runtime descriptor its VirtualStart (its physical address with
// "novamap") and copies them to context->virtual_map. When the copies would
// not fit virtual_map_capacity, or descriptor_size is not the stride the
// buffer was reserved with, nothing is copied, every runtime descriptor keeps
// its physical address and virtual_map_overflowed is set. Each call starts
// afresh (count 0, flag clear).
void assign_runtime_virtual_addresses(uint8_t *descriptors, uint32_t map_size, uint32_t descriptor_size,
                                      exit_boot_context *context);
