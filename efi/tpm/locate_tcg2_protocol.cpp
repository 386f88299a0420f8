/*
 * Asks boot services for the first TCG2 instance and turns any failure status into nullptr.
 */
#include "firmware/firmware.h"
#include "tpm/tpm.h"

EFI_TCG2_PROTOCOL *locate_tcg2_protocol() {
  void *interface = nullptr;
  if (boot_services()->LocateProtocol(const_cast<EFI_GUID *>(&EFI_TCG2_PROTOCOL_GUID), nullptr, &interface) !=
      EFI_SUCCESS) {
    return nullptr;
  }
  return static_cast<EFI_TCG2_PROTOCOL *>(interface);
}
