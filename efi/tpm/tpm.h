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

// Bytes of a crypto-agile entry, its digests sized by the algorithms the
// log's header event lists; 0 when the header is not a valid "Spec ID
// Event03", an algorithm is unknown or the entry is blank.
uint32_t crypto_agile_entry_size(const uint8_t *entry, const uint8_t *header);

// Bytes of a TCG 1.2 entry (its fixed 32 bytes and the event data).
uint32_t tcg_1_2_entry_size(const uint8_t *entry);
