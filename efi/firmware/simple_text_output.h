// The console output protocol. Only OutputString is called; the other slots
// stay untyped so that no offset can move.
#pragma once

#include "firmware/efi_types.h"

struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL;

// Writes a NUL-terminated UTF-16 string at the cursor.
using EFI_TEXT_STRING = EFI_STATUS(EFIAPI *)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *This, CHAR16 *String);

struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL {
  void *Reset;
  EFI_TEXT_STRING OutputString;
  void *TestString;
  void *QueryMode;
  void *SetMode;
  void *SetAttribute;
  void *ClearScreen;
  void *SetCursorPosition;
  void *EnableCursor;
  void *Mode;  // SIMPLE_TEXT_OUTPUT_MODE *
};
static_assert(offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, Reset) == 0x00, "");
static_assert(offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, OutputString) == 0x04, "");
static_assert(offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, EnableCursor) == 0x20, "");
static_assert(offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, Mode) == 0x24, "");
static_assert(sizeof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL) == 0x28, "");
