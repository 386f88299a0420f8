// Where the initial RAM disk lies: the record the UEFI stub publishes for the
// kernel under TAVRO_EFI_INITRD_MEDIA_GUID, the kernel's only source for it.
// The same GUID names the vendor media device path on which firmware offers
// the RAM disk through the load-file-2 protocol.
#pragma once

#ifndef __ASSEMBLER__
#include <stddef.h>
#include <stdint.h>

#include "efi_guid.h"

struct initrd_record {
  uint32_t start;   // address of the RAM disk
  uint32_t length;  // bytes
};
static_assert(sizeof(initrd_record) == 8 && offsetof(initrd_record, length) == 4, "");

constexpr EFI_GUID TAVRO_EFI_INITRD_MEDIA_GUID = {
    0x5568E427, 0x68FC, 0x4F3D, {0xAC, 0x74, 0xCA, 0x55, 0x52, 0x31, 0xCC, 0x68}};
#endif
