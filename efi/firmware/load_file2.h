// The load-file-2 protocol: a provider that hands out a file (here the
// initial RAM disk) for a device path, probed first for its size.
#pragma once

#include "firmware/device_path.h"
#include "firmware/efi_types.h"

constexpr EFI_GUID EFI_LOAD_FILE2_PROTOCOL_GUID = {
    0x4006C0C1, 0xFCB3, 0x403E, {0x99, 0x6D, 0x4A, 0x6C, 0x87, 0x24, 0xE0, 0x6D}};

struct EFI_LOAD_FILE2_PROTOCOL;
// BootPolicy must be FALSE for load-file-2; *BufferSize 0 and no Buffer asks
// for the size (EFI_BUFFER_TOO_SMALL).
using EFI_LOAD_FILE2 = EFI_STATUS(EFIAPI *)(EFI_LOAD_FILE2_PROTOCOL *This, EFI_DEVICE_PATH_PROTOCOL *FilePath,
                                            BOOLEAN BootPolicy, UINTN *BufferSize, void *Buffer);

struct EFI_LOAD_FILE2_PROTOCOL {
  EFI_LOAD_FILE2 LoadFile;
};
