#include "firmware/firmware.h"

#include <string.h>

// Zero-initialised: code that runs before the entry stores it sees NULL.
EFI_SYSTEM_TABLE *firmware_system_table = nullptr;

bool exit_boot_services_called = false;

bool guid_equal(const EFI_GUID &a, const EFI_GUID &b) { return memcmp(&a, &b, sizeof a) == 0; }
