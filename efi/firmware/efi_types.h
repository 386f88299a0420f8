// UEFI base types as the firmware of a 32-bit ARM machine lays them out.
// Only what the stub uses is declared; the host test build is 32-bit as well,
// so the native word and pointers have the target's width there too.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "efi_guid.h"

// ARM firmware uses the plain procedure call standard.
#define EFIAPI

using UINT8 = uint8_t;
using UINT16 = uint16_t;
using UINT32 = uint32_t;
using UINT64 = uint64_t;
using INT32 = int32_t;
using UINTN = uintptr_t;
using CHAR8 = char;
using CHAR16 = char16_t;
using BOOLEAN = uint8_t;
using EFI_HANDLE = void *;
using EFI_EVENT = void *;
using EFI_PHYSICAL_ADDRESS = UINT64;
using EFI_VIRTUAL_ADDRESS = UINT64;
using EFI_TPL = UINTN;

// The status is the native word: error codes carry its top bit.
using EFI_STATUS = UINTN;

constexpr EFI_STATUS efi_error_bit = EFI_STATUS{1} << (sizeof(EFI_STATUS) * 8 - 1);

constexpr EFI_STATUS EFI_SUCCESS = 0;
constexpr EFI_STATUS EFI_LOAD_ERROR = efi_error_bit | 1;
constexpr EFI_STATUS EFI_INVALID_PARAMETER = efi_error_bit | 2;
constexpr EFI_STATUS EFI_UNSUPPORTED = efi_error_bit | 3;
constexpr EFI_STATUS EFI_BUFFER_TOO_SMALL = efi_error_bit | 5;
constexpr EFI_STATUS EFI_NOT_READY = efi_error_bit | 6;
constexpr EFI_STATUS EFI_OUT_OF_RESOURCES = efi_error_bit | 9;
constexpr EFI_STATUS EFI_NOT_FOUND = efi_error_bit | 14;
constexpr EFI_STATUS EFI_TIMEOUT = efi_error_bit | 18;

[[nodiscard]] constexpr bool efi_failed(EFI_STATUS s) { return s != EFI_SUCCESS; }

static_assert(sizeof(UINTN) == 4 && sizeof(void *) == 4,
              "the stub and its host tests are 32-bit: UINTN and pointers are one word");
static_assert(sizeof(EFI_STATUS) == 4, "EFI_STATUS is the 32-bit native word");
static_assert(EFI_LOAD_ERROR == 0x80000001u && EFI_INVALID_PARAMETER == 0x80000002u &&
                  EFI_UNSUPPORTED == 0x80000003u && EFI_BUFFER_TOO_SMALL == 0x80000005u &&
                  EFI_NOT_READY == 0x80000006u && EFI_OUT_OF_RESOURCES == 0x80000009u &&
                  EFI_NOT_FOUND == 0x8000000Eu && EFI_TIMEOUT == 0x80000012u,
              "status codes as the firmware returns them");
static_assert(sizeof(CHAR16) == 2 && alignof(CHAR16) == 2, "CHAR16 is one UTF-16 unit");
static_assert(alignof(UINT64) == 8, "64-bit fields are 8-aligned as on ARM (-malign-double on the host)");

// Common header of every UEFI table.
struct EFI_TABLE_HEADER {
  UINT64 Signature;
  UINT32 Revision;    // major << 16 | minor
  UINT32 HeaderSize;  // bytes, this header included
  UINT32 CRC32;
  UINT32 Reserved;
};
static_assert(offsetof(EFI_TABLE_HEADER, Signature) == 0x00, "");
static_assert(offsetof(EFI_TABLE_HEADER, Revision) == 0x08, "");
static_assert(offsetof(EFI_TABLE_HEADER, HeaderSize) == 0x0c, "");
static_assert(offsetof(EFI_TABLE_HEADER, CRC32) == 0x10, "");
static_assert(sizeof(EFI_TABLE_HEADER) == 0x18, "");
