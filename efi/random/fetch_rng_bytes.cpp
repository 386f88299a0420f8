/*
 * Finds the firmware's random number protocol and fills a buffer from its default algorithm.
 */
#include "firmware/firmware.h"
#include "firmware/rng.h"
#include "random/random_seed.h"

EFI_STATUS locate_rng(EFI_RNG_PROTOCOL **rng) {
  EFI_GUID protocol = EFI_RNG_PROTOCOL_GUID;
  *rng = nullptr;
  EFI_STATUS status = boot_services()->LocateProtocol(&protocol, nullptr, reinterpret_cast<void **>(rng));
  // Success with a null pointer becomes EFI_NOT_FOUND, so a caller may test either the status or
  // *rng.
  if (status == EFI_SUCCESS && *rng == nullptr) status = EFI_NOT_FOUND;
  if (status != EFI_SUCCESS) *rng = nullptr;
  return status;
}

EFI_STATUS fetch_rng_bytes(uint32_t length, uint8_t *buffer) {
  EFI_RNG_PROTOCOL *rng = nullptr;
  const EFI_STATUS status = locate_rng(&rng);
  if (status != EFI_SUCCESS) return status;
  return rng->GetRNG(rng, nullptr, length, buffer);
}
