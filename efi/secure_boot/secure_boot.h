// Whether UEFI Secure Boot is in force, read from the firmware's variables.
// Only "disabled" admits a device tree read from "dtb=" files.
#pragma once

#include <stdint.h>

enum secure_boot_state : uint32_t {
  secure_boot_undetermined = 1,  // "SecureBoot" could not be read
  secure_boot_disabled = 2,
  secure_boot_enabled = 3,
};

// Reads "SecureBoot", "SetupMode" and "MokSBStateRT" (one byte each) through
// GetVariable; allocates nothing, changes nothing.
secure_boot_state query_secure_boot_state();
