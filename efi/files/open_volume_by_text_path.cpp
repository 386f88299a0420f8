/*
 * Turns a textual device path into an open volume plus the file path within it. The firmware
 * converts the text, LocateDevicePath finds the handle with a file system and moves path on to the
 * node after it, and that node's text overwrites name. Until then name is untouched, so the caller
 * can still use it as a plain file name.
 */
#include <string.h>

#include "console/console.h"
#include "files/files.h"
#include "firmware/firmware.h"

EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL *device_path_from_text_interface = nullptr;

namespace {

constexpr uint32_t device_path_header_size = 4;

}  // namespace

EFI_STATUS open_volume_by_text_path(CHAR16 *name, EFI_FILE_PROTOCOL **root) {
  if (device_path_from_text_interface == nullptr) {
    void *interface = nullptr;
    // No interface is no protocol, and is not kept.
    if (boot_services()->LocateProtocol(const_cast<EFI_GUID *>(&EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL_GUID), nullptr,
                                        &interface) != EFI_SUCCESS ||
        interface == nullptr) {
      return EFI_UNSUPPORTED;
    }
    device_path_from_text_interface = static_cast<EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL *>(interface);
  }
  EFI_DEVICE_PATH_PROTOCOL *path = device_path_from_text_interface->ConvertTextToDevicePath(name);
  EFI_HANDLE handle = nullptr;
  void *fs = nullptr;
  auto *fs_guid = const_cast<EFI_GUID *>(&EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID);
  // A text that is no device path converts to nothing: the name is a plain
  // file name. A volume without a file-system interface is no volume.
  if (path == nullptr || boot_services()->LocateDevicePath(fs_guid, &path, &handle) != EFI_SUCCESS ||
      boot_services()->HandleProtocol(handle, fs_guid, &fs) != EFI_SUCCESS || fs == nullptr) {
    return EFI_NOT_FOUND;
  }
  if (path->Type != device_path_type_media || path->SubType != device_path_subtype_file_path) {
    print_leveled_message(MESSAGE_LEVEL_WARNING "WARNING: Unexpected device path node type: (%x, %x)\n",
                          path->Type, path->SubType);
    // Not one of the two statuses that make load_files_named_by_option fall back, so the whole
    // load ends here.
    return EFI_LOAD_ERROR;
  }
  const uint32_t length = device_path_node_length(path);
  // A 22-byte node holds (22 - 4) / 2 = 9 units; a length of 4 or less gives an empty name.
  uint32_t units = length > device_path_header_size ? (length - device_path_header_size) / 2 : 0;
  // The cap leaves name[255] for the NUL.
  if (units > file_name_max_units) units = file_name_max_units;
  memcpy(name, reinterpret_cast<const uint8_t *>(path) + device_path_header_size, 2 * units);
  name[units] = 0;
  return open_volume_root(static_cast<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *>(fs), root);
}
