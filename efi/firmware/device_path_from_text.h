// The device-path-from-text protocol: a text such as
// "VenHw(...)/HD(...)/\dir\file" turned into a device path the firmware
// allocates.
#pragma once

#include "firmware/device_path.h"
#include "firmware/efi_types.h"

constexpr EFI_GUID EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL_GUID = {
    0x05C99A21, 0xC70F, 0x4AD2, {0x8A, 0x5F, 0x35, 0xDF, 0x33, 0x43, 0xF5, 0x1E}};

using EFI_DEVICE_PATH_FROM_TEXT = EFI_DEVICE_PATH_PROTOCOL *(EFIAPI *)(const CHAR16 *Text);

struct EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL {
  EFI_DEVICE_PATH_FROM_TEXT ConvertTextToDeviceNode;
  EFI_DEVICE_PATH_FROM_TEXT ConvertTextToDevicePath;
};
static_assert(offsetof(EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL, ConvertTextToDevicePath) == 4, "");
