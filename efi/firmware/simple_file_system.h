// The simple file system and file protocols: a volume's root directory, and
// files opened from it for reading.
#pragma once

#include "firmware/efi_types.h"

// Defined once (simple_file_system.cpp): two routines hand it to the firmware.
extern const EFI_GUID EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID;
constexpr EFI_GUID EFI_FILE_INFO_ID = {
    0x09576E92, 0x6D3F, 0x11D2, {0x8E, 0x39, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};

constexpr UINT64 EFI_FILE_MODE_READ = 0x1;
constexpr UINT64 EFI_FILE_DIRECTORY = 0x10;

struct EFI_FILE_PROTOCOL;

using EFI_FILE_OPEN = EFI_STATUS(EFIAPI *)(EFI_FILE_PROTOCOL *This, EFI_FILE_PROTOCOL **NewHandle,
                                           CHAR16 *FileName, UINT64 OpenMode, UINT64 Attributes);
using EFI_FILE_CLOSE = EFI_STATUS(EFIAPI *)(EFI_FILE_PROTOCOL *This);
using EFI_FILE_READ = EFI_STATUS(EFIAPI *)(EFI_FILE_PROTOCOL *This, UINTN *BufferSize, void *Buffer);
using EFI_FILE_GET_INFO = EFI_STATUS(EFIAPI *)(EFI_FILE_PROTOCOL *This, EFI_GUID *InformationType,
                                               UINTN *BufferSize, void *Buffer);

struct EFI_FILE_PROTOCOL {
  UINT64 Revision;
  EFI_FILE_OPEN Open;
  EFI_FILE_CLOSE Close;
  void *Delete;
  EFI_FILE_READ Read;
  void *Write;
  void *GetPosition;
  void *SetPosition;
  EFI_FILE_GET_INFO GetInfo;
  void *SetInfo;
  void *Flush;
};
static_assert(offsetof(EFI_FILE_PROTOCOL, Open) == 0x08, "");
static_assert(offsetof(EFI_FILE_PROTOCOL, Close) == 0x0c, "");
static_assert(offsetof(EFI_FILE_PROTOCOL, Read) == 0x14, "");
static_assert(offsetof(EFI_FILE_PROTOCOL, GetInfo) == 0x24, "");
static_assert(sizeof(EFI_FILE_PROTOCOL) == 0x30, "");

struct EFI_SIMPLE_FILE_SYSTEM_PROTOCOL;
using EFI_SIMPLE_FILE_SYSTEM_OPEN_VOLUME = EFI_STATUS(EFIAPI *)(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *This,
                                                                EFI_FILE_PROTOCOL **Root);

struct EFI_SIMPLE_FILE_SYSTEM_PROTOCOL {
  UINT64 Revision;
  EFI_SIMPLE_FILE_SYSTEM_OPEN_VOLUME OpenVolume;
};
static_assert(offsetof(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL, OpenVolume) == 0x08, "");

struct EFI_TIME {
  UINT16 Year;
  UINT8 Month;
  UINT8 Day;
  UINT8 Hour;
  UINT8 Minute;
  UINT8 Second;
  UINT8 Pad1;
  UINT32 Nanosecond;
  UINT16 TimeZone;
  UINT8 Daylight;
  UINT8 Pad2;
};
static_assert(sizeof(EFI_TIME) == 16, "");

// The fixed part of a file's information; the NUL-terminated UTF-16 name
// (FileName) follows it directly.
struct EFI_FILE_INFO {
  UINT64 Size;  // bytes of the whole record, name included
  UINT64 FileSize;
  UINT64 PhysicalSize;
  EFI_TIME CreateTime;
  EFI_TIME LastAccessTime;
  EFI_TIME ModificationTime;
  UINT64 Attribute;
};
static_assert(offsetof(EFI_FILE_INFO, FileSize) == 8, "");
static_assert(offsetof(EFI_FILE_INFO, Attribute) == 72, "");
static_assert(sizeof(EFI_FILE_INFO) == 80, "the name starts at 80");
