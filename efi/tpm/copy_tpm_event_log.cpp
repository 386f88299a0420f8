#include <string.h>

#include "console/console.h"
#include "firmware/config_table.h"
#include "firmware/firmware.h"
#include "tpm/tpm.h"
#include "tpm_log_record.h"

namespace {

constexpr uint64_t four_gib = 0x100000000ull;
constexpr uint32_t final_events_number_offset = 8;
constexpr uint32_t final_events_entries_offset = 16;

// Bytes of the events the final-events table holds, each judged by the
// header event of the main log.
uint32_t final_events_size(const uint8_t *header) {
  const auto *table = static_cast<const uint8_t *>(lookup_config_table_by_guid(EFI_TCG2_FINAL_EVENTS_TABLE_GUID));
  if (table == nullptr) return 0;
  uint64_t number;
  memcpy(&number, table + final_events_number_offset, sizeof number);
  int32_t count = static_cast<int32_t>(static_cast<uint32_t>(number));
  uint32_t sum = 0;
  for (; count > 0; --count) {
    const uint32_t size = crypto_agile_entry_size(table + final_events_entries_offset + sum, header);
    if (size == 0) break;  // nothing after an entry that cannot be sized can be found
    sum += size;
  }
  return sum;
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

  const auto *first = reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(log));
  uint32_t log_length = 0;
  if (last != 0) {
    const auto *last_entry = reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(last));
    // A log holding only its header event ends with an entry in the TCG 1.2 form.
    const uint32_t last_size = format == tpm_log_format_tcg_1_2 || last == log
                                   ? tcg_1_2_entry_size(last_entry)
                                   : crypto_agile_entry_size(last_entry, first);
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
  const uint32_t final_log_length = format == tpm_log_format_tcg_2 ? final_events_size(first) : 0;

  memset(block, 0, tpm_log_record_overhead + log_length);
  auto *record = static_cast<tpm_log_record *>(block);
  record->log_length = log_length;
  record->final_log_length = final_log_length;
  record->log_format = format;
  memcpy(record->log_bytes, first, log_length);

  if (install_config_table(tpm_log_table_guid, block) != EFI_SUCCESS) (void)boot_services()->FreePool(block);
}
