// The processor state the kernel is told about, and the large-physical-
// address check the carried kernel needs.
#pragma once

#include "firmware/efi_types.h"
#include "uefi_records.h"

extern "C" cpu_state_record *cpu_state_record_pointer;

// Reports the mode, publishes cpu_state_record and refuses processors without
// the long-descriptor format (EFI_UNSUPPORTED, record withdrawn and freed).
[[nodiscard]] EFI_STATUS record_cpu_mode_and_check_lpae();

// Fills the record's second half; no firmware call (boot services are over).
void record_cpu_state_after_exit();
