// A GUID in the UEFI byte layout: the first three groups little-endian, the
// last eight bytes in order. Shared by the UEFI stub and by the records it
// hands to the kernel under these GUIDs.
#pragma once

#ifndef __ASSEMBLER__
#include <stdint.h>

struct EFI_GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
static_assert(sizeof(EFI_GUID) == 16 && alignof(EFI_GUID) == 4, "a GUID is 16 bytes, word-aligned");
#endif
