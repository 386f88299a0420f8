// The firmware's random number generator protocol and the algorithm the
// stub asks it for first.
#pragma once

#include "firmware/efi_types.h"

constexpr EFI_GUID EFI_RNG_PROTOCOL_GUID = {
    0x3152BCA5, 0xEADE, 0x433D, {0x86, 0x2E, 0xC0, 0x1C, 0xDC, 0x29, 0x1F, 0x44}};

// Bytes straight from the entropy source, without a conditioning step.
constexpr EFI_GUID EFI_RNG_ALGORITHM_RAW = {
    0xE43176D7, 0xB6E8, 0x4827, {0xB7, 0x84, 0x7F, 0xFD, 0xC4, 0xB6, 0x85, 0x61}};

struct EFI_RNG_PROTOCOL;

using EFI_RNG_GET_INFO = EFI_STATUS(EFIAPI *)(EFI_RNG_PROTOCOL *This, UINTN *AlgorithmListSize,
                                              EFI_GUID *AlgorithmList);
// Algorithm NULL: the generator's default algorithm.
using EFI_RNG_GET_RNG = EFI_STATUS(EFIAPI *)(EFI_RNG_PROTOCOL *This, EFI_GUID *Algorithm,
                                             UINTN ValueLength, UINT8 *Value);

struct EFI_RNG_PROTOCOL {
  EFI_RNG_GET_INFO GetInfo;
  EFI_RNG_GET_RNG GetRNG;
};
static_assert(offsetof(EFI_RNG_PROTOCOL, GetInfo) == 0x0, "");
static_assert(offsetof(EFI_RNG_PROTOCOL, GetRNG) == 0x4, "");
static_assert(sizeof(EFI_RNG_PROTOCOL) == 0x8, "");
