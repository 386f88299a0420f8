/*
 * Searches the firmware's configuration table in order and passes changes to the boot services;
 * both need firmware_system_table to be set first.
 */
#include "firmware/config_table.h"

#include "firmware/firmware.h"

void *lookup_config_table_by_guid(EFI_GUID guid) {
  const UINTN count = firmware_system_table->NumberOfTableEntries;
  const EFI_CONFIGURATION_TABLE *entries = firmware_system_table->ConfigurationTable;
  // With no entries the loop is skipped and ConfigurationTable is not dereferenced.
  for (UINTN i = 0; i < count; ++i) {
    if (guid_equal(entries[i].VendorGuid, guid)) return entries[i].VendorTable;
  }
  return nullptr;
}

EFI_STATUS install_config_table(const EFI_GUID &guid, void *record) {
  if (exit_boot_services_called) return EFI_UNSUPPORTED;
  return boot_services()->InstallConfigurationTable(const_cast<EFI_GUID *>(&guid), record);
}
