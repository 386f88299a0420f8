#include "firmware/config_table.h"
#include "firmware/firmware.h"
#include "memory/memory_map.h"
#include "options/options.h"
#include "pci/pci.h"

// Between each map fetch and the ExitBootServices that follows it nothing here
// calls the firmware, so that the key is still current when it is given.
EFI_STATUS leave_boot_services(EFI_HANDLE image, exit_boot_context *context, exit_boot_callback callback) {
  // Before the final map: the shutdown may free memory of its own. Whatever
  // goes wrong there, the exit goes on.
  if (disable_early_pci_dma_flag != 0) stop_bridge_dma();

  boot_memory_map *record = nullptr;
  EFI_STATUS status = snapshot_memory_map(&record, true);
  if (status != EFI_SUCCESS) return status;

  status = callback(record, context);
  if (status != EFI_SUCCESS) {
    (void)install_config_table(boot_memory_map_table_guid, nullptr);
    (void)boot_services()->FreePool(record);
    return status;
  }

  // From here on the firmware may have stopped all but its memory services,
  // even when the call fails; the record stays allocated and installed.
  exit_boot_services_called = true;
  status = boot_services()->ExitBootServices(image, record->memory_map_key);
  if (status != EFI_INVALID_PARAMETER) return status;

  // The key went stale: one more try on a fresh map in the same record.
  status = fetch_memory_map(record);
  if (status != EFI_SUCCESS) return status;
  status = callback(record, context);
  if (status != EFI_SUCCESS) return status;
  return boot_services()->ExitBootServices(image, record->memory_map_key);
}
