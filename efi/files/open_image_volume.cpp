#include "console/console.h"
#include "files/files.h"
#include "firmware/firmware.h"

EFI_STATUS open_image_volume(const EFI_LOADED_IMAGE_PROTOCOL *image, EFI_FILE_PROTOCOL **root) {
  void *fs = nullptr;
  EFI_STATUS status = boot_services()->HandleProtocol(
      image->DeviceHandle, const_cast<EFI_GUID *>(&EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID), &fs);
  // No interface: the device has no file system, as HandleProtocol says of one without the protocol.
  if (status == EFI_SUCCESS && fs == nullptr) status = EFI_UNSUPPORTED;
  if (status != EFI_SUCCESS) {
    print_leveled_message(MESSAGE_LEVEL_ERROR "ERROR: Failed to handle fs_proto\n");
    return status;
  }
  return open_volume_root(static_cast<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *>(fs), root);
}
