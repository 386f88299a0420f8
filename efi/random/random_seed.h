// Random seed material for the kernel: the firmware's generator, the
// "RandomSeed" variable and a seed table an earlier boot stage left, merged
// into one random_seed_record.
#pragma once

#include <stdint.h>

#include "firmware/efi_types.h"
#include "random_seed_record.h"

// Bytes asked from the generator.
constexpr uint32_t rng_seed_bytes = 32;
// An earlier table with more seed bytes than this is left alone.
constexpr uint32_t earlier_seed_merge_limit = 512;

// Gathers and installs the seed; EFI_SUCCESS once the record is installed,
// else the status of the last firmware call made. Every seed copy it gives
// back to the firmware is zeroed first. Nothing it does stops the boot.
EFI_STATUS gather_seed_table();

struct EFI_RNG_PROTOCOL;

// The firmware's generator in *rng (NULL on failure). A firmware that
// answers success without an interface has none: EFI_NOT_FOUND.
EFI_STATUS locate_rng(EFI_RNG_PROTOCOL **rng);

// Fills buffer with length bytes from the generator's default algorithm.
// Prints nothing.
[[nodiscard]] EFI_STATUS fetch_rng_bytes(uint32_t length, uint8_t *buffer);
