#include "console/console.h"
#include "console_hooks.h"
#include "entry/boot_sequence.h"
#include "firmware/firmware.h"
#include "memory/kernel_placement.h"
#include "memory/pages.h"

namespace {

constexpr UINT64 system_table_signature = 0x5453595320494249ull;  // "IBI SYST"

}  // namespace

// The PE entry point. Whatever comes back here is a failure: the kernel's
// memory goes back and the status to the firmware.
extern "C" EFI_STATUS uefi_app_entry(EFI_HANDLE image, EFI_SYSTEM_TABLE *system_table) {
  console_icount_mark(icount_mark_efi_entry);
  firmware_system_table = system_table;
  if (system_table->Hdr.Signature != system_table_signature) return EFI_INVALID_PARAMETER;

  EFI_GUID loaded_image_guid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
  void *interface = nullptr;
  EFI_STATUS status = boot_services()->HandleProtocol(image, &loaded_image_guid, &interface);
  // No interface: the image has none, as HandleProtocol says of a missing protocol.
  if (status == EFI_SUCCESS && interface == nullptr) status = EFI_UNSUPPORTED;
  if (status != EFI_SUCCESS) {
    print_leveled_message(MESSAGE_LEVEL_ERROR "ERROR: Failed to get loaded image protocol\n");
    return status;
  }
  auto *loaded_image = static_cast<EFI_LOADED_IMAGE_PROTOCOL *>(interface);

  char *command_line = nullptr;
  status = read_and_parse_command_line(loaded_image, &command_line);
  if (status != EFI_SUCCESS) return status;

  print_leveled_message(MESSAGE_LEVEL_INFO "Booting Tavro Kernel...\n");

  uint32_t kernel_image_address = 0, image_size = 0, reserve_address = 0, reserve_size = 0;
  status = place_kernel_reserve(&kernel_image_address, &image_size, &reserve_address, &reserve_size);
  if (status != EFI_SUCCESS) {
    print_leveled_message(MESSAGE_LEVEL_ERROR "ERROR: Failed to relocate kernel\n");
    return status;
  }

  status = run_boot_sequence(image, loaded_image, kernel_image_address, command_line);
  (void)give_back_pages(image_size, kernel_image_address);
  (void)give_back_pages(reserve_size, reserve_address);
  return status;
}
