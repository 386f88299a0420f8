#include "console/console.h"
#include "firmware/firmware.h"
#include "firmware/load_file2.h"
#include "initrd/initrd.h"
#include "memory/pages.h"
#include "tpm/tpm.h"

EFI_STATUS load_initrd_from_firmware(uint32_t hard_limit, uint32_t *address, uint32_t *size,
                                     uint32_t *reserved) {
  auto *guid = const_cast<EFI_GUID *>(&EFI_LOAD_FILE2_PROTOCOL_GUID);
  auto *path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(const_cast<initrd_vendor_path *>(&initrd_device_path));
  EFI_HANDLE handle = nullptr;
  void *interface = nullptr;
  EFI_STATUS status = boot_services()->LocateDevicePath(guid, &path, &handle);
  if (status == EFI_SUCCESS) status = boot_services()->HandleProtocol(handle, guid, &interface);
  // A handle that answers with no interface offers no RAM disk, like no handle.
  if (status == EFI_SUCCESS && interface == nullptr) status = EFI_NOT_FOUND;
  if (status != EFI_SUCCESS) return status;
  auto *provider = static_cast<EFI_LOAD_FILE2_PROTOCOL *>(interface);

  // Only "buffer too small" is an answer to the size probe.
  UINTN probed = 0;
  if (provider->LoadFile(provider, path, 0, &probed, nullptr) != EFI_BUFFER_TOO_SMALL) return EFI_LOAD_ERROR;
  uint32_t pages = 0;
  status = alloc_pages_below(probed, &pages, hard_limit);
  if (status != EFI_SUCCESS) return status;

  // A provider that claims more than the buffer it was given held has not
  // loaded what the record would describe.
  UINTN loaded = probed;
  if (provider->LoadFile(provider, path, 0, &loaded, reinterpret_cast<void *>(static_cast<uintptr_t>(pages))) !=
          EFI_SUCCESS ||
      loaded > probed) {
    (void)give_back_pages(probed, pages);
    return EFI_LOAD_ERROR;
  }
  print_leveled_message(MESSAGE_LEVEL_INFO "Loaded initrd from TAVRO_EFI_INITRD_MEDIA_GUID device path\n");
  if (loaded != 0 && measure_tagged_data(pages, loaded, tagged_event_initrd) == EFI_SUCCESS) {
    print_leveled_message(MESSAGE_LEVEL_INFO "Measured initrd data into PCR 9\n");
  }
  *address = pages;
  *size = loaded;
  *reserved = probed;
  return EFI_SUCCESS;
}
