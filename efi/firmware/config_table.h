// The firmware's configuration table: GUID and vendor-table pairs reached
// through the system table, read by lookup and changed only through
// InstallConfigurationTable.
#pragma once

#include "firmware/efi_types.h"

struct EFI_CONFIGURATION_TABLE {
  EFI_GUID VendorGuid;
  void *VendorTable;
};
static_assert(sizeof(EFI_CONFIGURATION_TABLE) == 20, "");

// The vendor table of the first entry whose GUID equals guid, or NULL.
void *lookup_config_table_by_guid(EFI_GUID guid);

// Publishes a record under guid (a NULL record withdraws the entry), unless a
// failed ExitBootServices has left only the memory services usable: then it
// changes nothing and answers EFI_UNSUPPORTED.
[[nodiscard]] EFI_STATUS install_config_table(const EFI_GUID &guid, void *record);
