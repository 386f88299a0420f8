#include "system_table.h"

// Zero-initialised: code that runs before the entry stores it sees NULL.
EFI_SYSTEM_TABLE *firmware_system_table = nullptr;
