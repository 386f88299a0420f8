#include "memory/memory_map.h"

#include "firmware/config_table.h"
#include "firmware/firmware.h"

EFI_STATUS fetch_memory_map(boot_memory_map *record) {
  UINTN size = record->capacity;
  UINTN key = 0, descriptor_size = 0;
  UINT32 version = 0;
  const EFI_STATUS status =
      boot_services()->GetMemoryMap(&size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR *>(record->descriptors), &key,
                                    &descriptor_size, &version);
  if (status != EFI_SUCCESS) return status;
  // A size beyond the room it was given would send every walk of the map
  // past the end of the record.
  if (size > record->capacity || !descriptor_size_usable(descriptor_size)) return EFI_LOAD_ERROR;
  record->memory_map_size = size;
  record->memory_map_key = key;
  record->descriptor_size = descriptor_size;
  record->descriptor_version = version;
  return EFI_SUCCESS;
}

void discard_published_map(boot_memory_map *record) {
  (void)install_config_table(boot_memory_map_table_guid, nullptr);
  (void)boot_services()->FreePool(record);
}

EFI_STATUS snapshot_memory_map(boot_memory_map **out, bool publish) {
  UINTN probe_size = 0, key = 0, descriptor_size = 0;
  UINT32 version = 0;
  if (boot_services()->GetMemoryMap(&probe_size, nullptr, &key, &descriptor_size, &version) !=
      EFI_BUFFER_TOO_SMALL) {
    return EFI_LOAD_ERROR;
  }
  if (!descriptor_size_usable(descriptor_size)) return EFI_LOAD_ERROR;
  // Room for the descriptors that the allocation below (and whatever runs
  // until the fetch) may add to the map.
  const uint64_t room = uint64_t{probe_size} + uint64_t{BOOT_MEMORY_MAP_SPARE_DESCRIPTORS} * descriptor_size;
  if (room + BOOT_MEMORY_MAP_HEADER_SIZE > UINT32_MAX) return EFI_LOAD_ERROR;
  const uint32_t capacity = static_cast<uint32_t>(room);

  void *block = nullptr;
  EFI_STATUS status = boot_services()->AllocatePool(publish ? EfiACPIReclaimMemory : EfiLoaderData,
                                                    capacity + BOOT_MEMORY_MAP_HEADER_SIZE, &block);
  if (status != EFI_SUCCESS) return status;
  auto *record = static_cast<boot_memory_map *>(block);

  // Installed before the fetch: installing may itself change the map.
  if (publish) {
    status = install_config_table(boot_memory_map_table_guid, record);
    if (status != EFI_SUCCESS) {
      (void)boot_services()->FreePool(record);
      return status;
    }
  }
  record->capacity = capacity;
  status = fetch_memory_map(record);
  if (status != EFI_SUCCESS) {
    if (publish) {
      discard_published_map(record);
    } else {
      (void)boot_services()->FreePool(record);
    }
    return status;
  }
  *out = record;
  return EFI_SUCCESS;
}
