// The TCG2 protocol (TPM 2.0): the firmware's event log and measurements,
// with the event record that HashLogExtendEvent takes and the final-events
// table's GUID.
#pragma once

#include "firmware/efi_types.h"

// Declares what is needed to read the firmware's TPM 2.0 event log and to add measurements to it.
// A caller finds the protocol by this GUID, fetches the log with GetEventLog in one of the two
// formats, or builds an EFI_TCG2_EVENT and passes it to HashLogExtendEvent with the data to hash.
constexpr EFI_GUID EFI_TCG2_PROTOCOL_GUID = {
    0x607F766C, 0x7455, 0x42BE, {0x93, 0x0B, 0xE4, 0xD7, 0x6D, 0xB2, 0x72, 0x0F}};
// Names a configuration table, not a protocol: look for it among the system table's
// ConfigurationTable entries.
constexpr EFI_GUID EFI_TCG2_FINAL_EVENTS_TABLE_GUID = {
    0x1E2ED096, 0x30E2, 0x4254, {0xBD, 0x89, 0x86, 0x3B, 0xBE, 0xF8, 0x23, 0x25}};

using EFI_TCG2_EVENT_LOG_FORMAT = UINT32;
constexpr EFI_TCG2_EVENT_LOG_FORMAT EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2 = 1;
constexpr EFI_TCG2_EVENT_LOG_FORMAT EFI_TCG2_EVENT_LOG_FORMAT_TCG_2 = 2;

// Entries of this type are not extended into a PCR, so replaying the log must leave them out.
constexpr UINT32 EV_NO_ACTION = 3;
constexpr UINT32 EV_EVENT_TAG = 6;

// The event record: a header, then the event data. Packed: the fields from
// PCRIndex on are unaligned.
struct [[gnu::packed]] EFI_TCG2_EVENT_HEADER {
  UINT32 HeaderSize;  // 14
  UINT16 HeaderVersion;
  UINT32 PCRIndex;
  UINT32 EventType;
};
struct [[gnu::packed]] EFI_TCG2_EVENT {
  // Counts itself, the header and the event data: 8 bytes of data give 4 + 14 + 8 = 26.
  UINT32 Size;  // the whole record
  EFI_TCG2_EVENT_HEADER Header;
  // Adds nothing to sizeof, so an allocation needs sizeof(EFI_TCG2_EVENT) plus the length of the
  // data.
  UINT8 Event[];
};
static_assert(sizeof(EFI_TCG2_EVENT_HEADER) == 14 && sizeof(EFI_TCG2_EVENT) == 18, "");
static_assert(offsetof(EFI_TCG2_EVENT, Header) == 4 && offsetof(EFI_TCG2_EVENT, Event) == 18, "");
constexpr UINT16 EFI_TCG2_EVENT_HEADER_VERSION = 1;

struct EFI_TCG2_PROTOCOL;
using EFI_TCG2_GET_EVENT_LOG = EFI_STATUS(EFIAPI *)(EFI_TCG2_PROTOCOL *This,
                                                    EFI_TCG2_EVENT_LOG_FORMAT EventLogFormat,
                                                    EFI_PHYSICAL_ADDRESS *EventLogLocation,
                                                    EFI_PHYSICAL_ADDRESS *EventLogLastEntry,
                                                    BOOLEAN *EventLogTruncated);
using EFI_TCG2_HASH_LOG_EXTEND_EVENT = EFI_STATUS(EFIAPI *)(EFI_TCG2_PROTOCOL *This, UINT64 Flags,
                                                            EFI_PHYSICAL_ADDRESS DataToHash,
                                                            UINT64 DataToHashLen,
                                                            EFI_TCG2_EVENT *EfiTcgEvent);

struct EFI_TCG2_PROTOCOL {
  void *GetCapability;
  EFI_TCG2_GET_EVENT_LOG GetEventLog;
  // The digest is taken over DataToHash; Event is what the log records beside it.
  EFI_TCG2_HASH_LOG_EXTEND_EVENT HashLogExtendEvent;
  void *SubmitCommand;
  void *GetActivePcrBanks;
  void *SetActivePcrBanks;
  void *GetResultOfSetActivePcrBanks;
};
static_assert(offsetof(EFI_TCG2_PROTOCOL, GetEventLog) == 4, "");
static_assert(offsetof(EFI_TCG2_PROTOCOL, HashLogExtendEvent) == 8, "");
