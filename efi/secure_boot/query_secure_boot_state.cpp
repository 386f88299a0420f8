#include "secure_boot/secure_boot.h"

#include "console/console.h"
#include "firmware/firmware.h"

namespace {

constexpr EFI_GUID efi_global_variable = {
    0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};
constexpr EFI_GUID mok_vendor_guid = {
    0x605DAB50, 0xE046, 0x4300, {0xAB, 0xB6, 0x3D, 0xD8, 0x10, 0xDD, 0x8B, 0x23}};

constexpr CHAR16 secure_boot_name[] = u"SecureBoot";
constexpr CHAR16 setup_mode_name[] = u"SetupMode";
constexpr CHAR16 mok_state_name[] = u"MokSBStateRT";

constexpr uint32_t EFI_VARIABLE_NON_VOLATILE = 0x1;

// One byte of a variable; GetVariable does not write through its name or GUID.
EFI_STATUS read_variable_byte(const CHAR16 *name, const EFI_GUID &guid, UINT32 *attributes, UINT8 *byte) {
  UINTN size = 1;
  return runtime_services()->GetVariable(const_cast<CHAR16 *>(name), const_cast<EFI_GUID *>(&guid),
                                         attributes, &size, byte);
}

}  // namespace

secure_boot_state query_secure_boot_state() {
  UINT8 secure_boot = 0;
  const EFI_STATUS status = read_variable_byte(secure_boot_name, efi_global_variable, nullptr, &secure_boot);
  if (status == EFI_NOT_FOUND) return secure_boot_disabled;
  if (status != EFI_SUCCESS) {
    print_leveled_message(MESSAGE_LEVEL_ERROR "ERROR: Could not determine UEFI Secure Boot status.\n");
    return secure_boot_undetermined;
  }

  // An unreadable SetupMode counts as 0: only the byte matters.
  UINT8 setup_mode = 0;
  (void)read_variable_byte(setup_mode_name, efi_global_variable, nullptr, &setup_mode);
  if (secure_boot == 0 || setup_mode == 1) return secure_boot_disabled;

  // A shim that was told to stop validating leaves a volatile MokSBStateRT of 1.
  UINT32 attributes = 0;
  UINT8 mok_state = 0;
  if (read_variable_byte(mok_state_name, mok_vendor_guid, &attributes, &mok_state) == EFI_SUCCESS &&
      (attributes & EFI_VARIABLE_NON_VOLATILE) == 0 && mok_state == 1) {
    return secure_boot_disabled;
  }
  print_leveled_message(MESSAGE_LEVEL_INFO "UEFI Secure Boot is enabled.\n");
  return secure_boot_enabled;
}
