/*
 * Gets the RAM disk from the firmware or, failing that, from the files named by initrd_option, and
 * publishes its address and length in a configuration table. Either route fills address, size and
 * reserved, and the common tail works from these alone. Once pages are held, a failure gives them
 * back before its status is reported.
 */
#include "console/console.h"
#include "files/files.h"
#include "firmware/config_table.h"
#include "firmware/firmware.h"
#include "initrd/initrd.h"
#include "memory/pages.h"
#include "options/options.h"

namespace {

EFI_STATUS failed(EFI_STATUS status) {
  print_leveled_message(MESSAGE_LEVEL_ERROR "ERROR: Failed to load initrd: 0x%lx\n",
                        static_cast<unsigned long>(status));
  return status;
}

}  // namespace

EFI_STATUS fetch_initial_ramdisk(const EFI_LOADED_IMAGE_PROTOCOL *image, uint32_t soft_limit,
                                 uint32_t hard_limit, initrd_record **record_out) {
  if (noinitrd_flag != 0) return EFI_SUCCESS;

  uint32_t address = 0, size = 0, reserved = 0;
  EFI_STATUS status = load_initrd_from_firmware(hard_limit, &address, &size, &reserved);
  if (status != EFI_SUCCESS) {
    // Only a firmware without the RAM disk (or without room for it) sends us
    // to the files named on the command line.
    if (status != EFI_NOT_FOUND) return failed(status);
    if (image == nullptr) return EFI_SUCCESS;
    status = load_files_named_by_option(image, initrd_option, sizeof initrd_option, soft_limit, hard_limit,
                                        &address, &size);
    // These two statuses count as no RAM disk: success, with no table installed and *record_out
    // left unwritten.
    if (status == EFI_NOT_READY || status == EFI_UNSUPPORTED) return EFI_SUCCESS;
    if (status != EFI_SUCCESS) return failed(status);
    print_leveled_message(MESSAGE_LEVEL_INFO "Loaded initrd from command line option\n");
    // The firmware route may reserve more than it loads, say 9000 bytes in pages for 10000; here
    // the loaded size also serves for giving the pages back.
    reserved = size;
  }

  void *block = nullptr;
  status = boot_services()->AllocatePool(EfiLoaderData, sizeof(initrd_record), &block);
  if (status != EFI_SUCCESS) {
    (void)give_back_pages(reserved, address);
    return failed(status);
  }
  auto *record = static_cast<initrd_record *>(block);
  record->start = address;
  record->length = size;
  // Filled in before this call, since the table refers to the record itself; it is therefore freed
  // only when the installation fails.
  status = install_config_table(TAVRO_EFI_INITRD_MEDIA_GUID, record);
  if (status != EFI_SUCCESS) {
    (void)boot_services()->FreePool(record);
    (void)give_back_pages(reserved, address);
    return failed(status);
  }
  if (record_out != nullptr) *record_out = record;
  return EFI_SUCCESS;
}
