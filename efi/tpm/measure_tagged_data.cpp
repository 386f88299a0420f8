/*
 * Builds a temporary event from one table row, has the firmware hash the caller's data into that
 * row's PCR, and frees the event again; a failed allocation and a failed measurement end in the
 * same warning.
 */
#include <string.h>

#include "console/console.h"
#include "firmware/firmware.h"
#include "tpm/tpm.h"

EFI_STATUS measure_tagged_data(uint32_t data, uint32_t length, uint32_t index) {
  EFI_TCG2_PROTOCOL *tcg2 = locate_tcg2_protocol();
  if (tcg2 == nullptr) return EFI_UNSUPPORTED;

  // index must be 0 or 1, the rows the table holds.
  const tagged_event &entry = tagged_event_table[index];
  // The event data: the tag, the text's size, the text.
  constexpr uint32_t tag_header = 8;
  // Row 0 needs 8 + 13 = 21 bytes for its tag, text size and text.
  const uint32_t size = sizeof(EFI_TCG2_EVENT) + tag_header + entry.text_length;
  void *block = nullptr;
  EFI_STATUS status = boot_services()->AllocatePool(EfiLoaderData, size, &block);
  if (status == EFI_SUCCESS) {
    auto *event = static_cast<EFI_TCG2_EVENT *>(block);
    event->Size = size;
    event->Header.HeaderSize = sizeof(EFI_TCG2_EVENT_HEADER);
    event->Header.HeaderVersion = EFI_TCG2_EVENT_HEADER_VERSION;
    event->Header.PCRIndex = entry.pcr;
    event->Header.EventType = EV_EVENT_TAG;
    memcpy(event->Event, &entry.tag, 4);
    memcpy(event->Event + 4, &entry.text_length, 4);
    memcpy(event->Event + tag_header, entry.text, entry.text_length);
    // The digest covers data, while event only describes it in the log.
    status = tcg2->HashLogExtendEvent(tcg2, 0, data, length, event);
    (void)boot_services()->FreePool(block);
  }
  if (status != EFI_SUCCESS) {
    print_leveled_message(MESSAGE_LEVEL_WARNING "WARNING: Failed to measure data for event %d: 0x%lx\n",
                          static_cast<int>(index), static_cast<unsigned long>(status));
  }
  return status;
}
