// The firmware's TPM event log as the UEFI stub copies it for the kernel
// (EfiACPIReclaimMemory, under tpm_log_table_guid): packed, little-endian.
#pragma once

#ifndef __ASSEMBLER__
#include <stddef.h>
#include <stdint.h>

#include "efi_guid.h"

constexpr uint8_t tpm_log_format_tcg_1_2 = 1;
constexpr uint8_t tpm_log_format_tcg_2 = 2;  // crypto-agile

struct [[gnu::packed]] tpm_log_record {
  uint32_t log_length;        // bytes of log_bytes
  uint32_t final_log_length;  // bytes of events the final-events table held at the copy
  uint8_t log_format;
  uint8_t log_bytes[];        // the log, from its first entry
};
static_assert(offsetof(tpm_log_record, final_log_length) == 4 && offsetof(tpm_log_record, log_format) == 8 &&
                  offsetof(tpm_log_record, log_bytes) == 9 && sizeof(tpm_log_record) == 9,
              "");
// The block holds 12 + log_length bytes: the header and the log, then a zero tail.
constexpr uint32_t tpm_log_record_overhead = 12;

constexpr EFI_GUID tpm_log_table_guid = {
    0xB7799CB0, 0xECA2, 0x4943, {0x96, 0x67, 0x1F, 0xAE, 0x07, 0xB7, 0x47, 0xFA}};
#endif
