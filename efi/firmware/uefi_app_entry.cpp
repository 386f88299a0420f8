// The PE entry point. Until the UEFI stub stands, firmware that starts the
// image as an application gets an error back instead of running the
// boot-loader road under boot services.
#include <stdint.h>

extern "C" uint32_t uefi_app_entry(void *, void *) {
  constexpr uint32_t efi_unsupported = 0x80000003;
  return efi_unsupported;
}
