// Device path nodes: a type, a subtype and a 16-bit little-endian length
// (header included), stored byte by byte so that a node may lie anywhere.
#pragma once

#include "firmware/efi_types.h"

struct EFI_DEVICE_PATH_PROTOCOL {
  UINT8 Type;
  UINT8 SubType;
  UINT8 Length[2];
};
static_assert(sizeof(EFI_DEVICE_PATH_PROTOCOL) == 4 && alignof(EFI_DEVICE_PATH_PROTOCOL) == 1, "");

constexpr UINT8 device_path_type_media = 0x04;
constexpr UINT8 device_path_subtype_vendor = 0x03;
constexpr UINT8 device_path_subtype_file_path = 0x04;
constexpr UINT8 device_path_type_end = 0x7F;
constexpr UINT8 device_path_subtype_end_entire = 0xFF;

inline uint32_t device_path_node_length(const EFI_DEVICE_PATH_PROTOCOL *node) {
  return node->Length[0] | (uint32_t{node->Length[1]} << 8);
}
