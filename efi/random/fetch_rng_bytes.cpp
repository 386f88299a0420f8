#include "firmware/firmware.h"
#include "firmware/rng.h"
#include "random/random_seed.h"

EFI_STATUS fetch_rng_bytes(uint32_t length, uint8_t *buffer) {
  EFI_GUID protocol = EFI_RNG_PROTOCOL_GUID;
  EFI_RNG_PROTOCOL *rng = nullptr;
  const EFI_STATUS status = boot_services()->LocateProtocol(&protocol, nullptr, reinterpret_cast<void **>(&rng));
  if (status != EFI_SUCCESS) return status;
  // A firmware that answers success without an interface has no generator.
  if (rng == nullptr) return EFI_NOT_FOUND;
  return rng->GetRNG(rng, nullptr, length, buffer);
}
