// The system table that the firmware hands to the application entry, and the
// pointer through which every firmware call of the stub reaches it.
#pragma once

#include "firmware/efi_types.h"
#include "firmware/simple_text_output.h"

// Declared by the headers of the services and protocols that use them.
struct EFI_SIMPLE_TEXT_INPUT_PROTOCOL;
struct EFI_RUNTIME_SERVICES;
struct EFI_BOOT_SERVICES;
struct EFI_CONFIGURATION_TABLE;

struct EFI_SYSTEM_TABLE {
  EFI_TABLE_HEADER Hdr;
  CHAR16 *FirmwareVendor;
  UINT32 FirmwareRevision;
  EFI_HANDLE ConsoleInHandle;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *ConIn;
  EFI_HANDLE ConsoleOutHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut;
  EFI_HANDLE StandardErrorHandle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *StdErr;
  EFI_RUNTIME_SERVICES *RuntimeServices;
  EFI_BOOT_SERVICES *BootServices;
  UINTN NumberOfTableEntries;
  EFI_CONFIGURATION_TABLE *ConfigurationTable;
};
static_assert(offsetof(EFI_SYSTEM_TABLE, Hdr) == 0x00, "the 64-bit signature comes first");
static_assert(offsetof(EFI_SYSTEM_TABLE, FirmwareVendor) == 0x18, "");
static_assert(offsetof(EFI_SYSTEM_TABLE, FirmwareRevision) == 0x1c, "");
static_assert(offsetof(EFI_SYSTEM_TABLE, ConsoleInHandle) == 0x20, "");
static_assert(offsetof(EFI_SYSTEM_TABLE, ConIn) == 0x24, "");
static_assert(offsetof(EFI_SYSTEM_TABLE, ConsoleOutHandle) == 0x28, "");
static_assert(offsetof(EFI_SYSTEM_TABLE, ConOut) == 0x2c, "");
static_assert(offsetof(EFI_SYSTEM_TABLE, StandardErrorHandle) == 0x30, "");
static_assert(offsetof(EFI_SYSTEM_TABLE, StdErr) == 0x34, "");
static_assert(offsetof(EFI_SYSTEM_TABLE, RuntimeServices) == 0x38, "");
static_assert(offsetof(EFI_SYSTEM_TABLE, BootServices) == 0x3c, "");
static_assert(offsetof(EFI_SYSTEM_TABLE, NumberOfTableEntries) == 0x40, "");
static_assert(offsetof(EFI_SYSTEM_TABLE, ConfigurationTable) == 0x44, "");
static_assert(sizeof(EFI_SYSTEM_TABLE) == 0x48, "");

// Stored by the application entry before anything else runs; NULL until then.
extern "C" EFI_SYSTEM_TABLE *firmware_system_table;
