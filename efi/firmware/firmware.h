// The stub's way to the firmware: the system table kept at entry, its service
// tables, and what is still allowed once ExitBootServices has been called.
#pragma once

#include "firmware/boot_services.h"
#include "firmware/runtime_services.h"
#include "firmware/system_table.h"

inline EFI_BOOT_SERVICES *boot_services() { return firmware_system_table->BootServices; }
inline EFI_RUNTIME_SERVICES *runtime_services() { return firmware_system_table->RuntimeServices; }

// Set just before the first ExitBootServices call. From then on the firmware
// may have stopped everything but its memory services, even when the call
// failed: no console output and no configuration-table change follows.
extern "C" bool exit_boot_services_called;

bool guid_equal(const EFI_GUID &a, const EFI_GUID &b);
