#include <string.h>

#include "console/console.h"
#include "firmware/config_table.h"
#include "firmware/firmware.h"
#include "tpm/tpm.h"
#include "tpm_log_record.h"

namespace {

constexpr uint64_t four_gib = 0x100000000ull;

// The bytes from a nonzero address below 4 GiB to the end of the address
// space: all that sizing may assume of a firmware structure without a length.
readable_bytes up_to_address_space_end(uint64_t address) {
  return {reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(address)),
          static_cast<uint32_t>(four_gib - address)};
}

}  // namespace

void copy_tpm_event_log() {
  EFI_TCG2_PROTOCOL *tcg2 = locate_tcg2_protocol();
  if (tcg2 == nullptr) return;

  EFI_PHYSICAL_ADDRESS log = 0, last = 0;
  BOOLEAN truncated = 0;
  uint8_t format = tpm_log_format_tcg_2;
  if (tcg2->GetEventLog(tcg2, EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, &log, &last, &truncated) != EFI_SUCCESS ||
      log == 0) {
    format = tpm_log_format_tcg_1_2;
    log = last = 0;
    if (tcg2->GetEventLog(tcg2, EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2, &log, &last, &truncated) != EFI_SUCCESS ||
        log == 0) {
      return;
    }
  }
  // A log the stub cannot reach, or whose last entry lies before its start,
  // is not handed on.
  if (log >= four_gib || last >= four_gib || (last != 0 && last < log)) return;

  const readable_bytes first = up_to_address_space_end(log);
  // The header event, the first entry, lies wholly before a last entry after it.
  const readable_bytes header = last > log ? readable_bytes{first.start, static_cast<uint32_t>(last - log)} : first;
  uint32_t log_length = 0;
  if (last != 0) {
    const readable_bytes last_entry = up_to_address_space_end(last);
    // A log holding only its header event ends with an entry in the TCG 1.2 form.
    const uint32_t last_size = format == tpm_log_format_tcg_1_2 || last == log
                                   ? tcg_1_2_entry_size(last_entry)
                                   : crypto_agile_entry_size(last_entry, header);
    const uint64_t length = (last - log) + uint64_t{last_size};
    if (length > 0xFFFFFFFFull - tpm_log_record_overhead) return;
    log_length = static_cast<uint32_t>(length);
  }

  void *block = nullptr;
  if (boot_services()->AllocatePool(EfiACPIReclaimMemory, tpm_log_record_overhead + log_length, &block) !=
      EFI_SUCCESS) {
    print_leveled_message(MESSAGE_LEVEL_ERROR "ERROR: Unable to allocate memory for event log\n");
    return;
  }
  uint32_t final_log_length = 0;
  if (format == tpm_log_format_tcg_2) {
    const void *table = lookup_config_table_by_guid(EFI_TCG2_FINAL_EVENTS_TABLE_GUID);
    if (table != nullptr) {
      final_log_length = final_events_size(up_to_address_space_end(reinterpret_cast<uintptr_t>(table)), header);
    }
  }

  memset(block, 0, tpm_log_record_overhead + log_length);
  auto *record = static_cast<tpm_log_record *>(block);
  record->log_length = log_length;
  record->final_log_length = final_log_length;
  record->log_format = format;
  memcpy(record->log_bytes, first.start, log_length);

  if (install_config_table(tpm_log_table_guid, block) != EFI_SUCCESS) (void)boot_services()->FreePool(block);
}
