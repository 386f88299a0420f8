// The stub's two uses of the TPM: the firmware's event log copied for the
// kernel, and tagged measurements into a PCR.
#pragma once

#include <stdint.h>

#include "firmware/efi_types.h"
#include "firmware/tcg2.h"

// One tagged measurement: which PCR, the tag in the event data and the event
// text. Plain data (no pointers), so that it can sit in read-only data of an
// image that runs unrelocated.
struct tagged_event {
  uint32_t pcr;
  uint32_t tag;
  uint32_t text_length;  // NUL included
  char text[52];
};
static_assert(sizeof(tagged_event) == 64, "");

constexpr uint32_t tagged_event_initrd = 0;        // "Tavro initrd"
constexpr uint32_t tagged_event_load_options = 1;  // "LOADED_IMAGE::LoadOptions"
extern const tagged_event tagged_event_table[2];

// Hashes length bytes at data into the entry's PCR, logged as an EV_EVENT_TAG
// event. EFI_UNSUPPORTED, silently, without a TPM; otherwise a failure prints
// a warning and comes back as the status.
EFI_STATUS measure_tagged_data(uint32_t data, uint32_t length, uint32_t index);

// Publishes the firmware's event log (crypto-agile if offered, else TCG 1.2)
// as tpm_log_record. Every outcome is final here; the boot goes on.
void copy_tpm_event_log();

// The TCG2 interface, or NULL without a TPM.
EFI_TCG2_PROTOCOL *locate_tcg2_protocol();

// Bytes that sizing may read from start on. The firmware gives no length for
// its log's entries or its final-events table, so the stub bounds them by the
// end of the 32-bit address space; a size never passes its bytes, and 0 means
// the entry cannot be sized.
struct readable_bytes {
  const uint8_t *start;
  uint32_t length;
};

// Bytes of a crypto-agile entry, its digests sized by the algorithms the
// log's header event lists; 0 when the header is not a valid "Spec ID
// Event03" holding its algorithm pairs within its own event data, an
// algorithm is unknown, the entry is blank or does not fit its bytes.
uint32_t crypto_agile_entry_size(readable_bytes entry, readable_bytes header);

// Bytes of a TCG 1.2 entry (its fixed 32 bytes and the event data); 0 when
// they do not fit.
uint32_t tcg_1_2_entry_size(readable_bytes entry);

// Bytes of the events in a final-events table, each judged by the main log's
// header event; the sum stops at the first entry that cannot be sized.
uint32_t final_events_size(readable_bytes table, readable_bytes header);
