#include "console/console.h"
#include "files/files.h"

EFI_STATUS open_volume_root(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *fs, EFI_FILE_PROTOCOL **root) {
  EFI_STATUS status = fs->OpenVolume(fs, root);
  // A volume opened without a root directory has no file system to read.
  if (status == EFI_SUCCESS && *root == nullptr) status = EFI_UNSUPPORTED;
  if (status != EFI_SUCCESS) print_leveled_message(MESSAGE_LEVEL_ERROR "ERROR: Failed to open volume\n");
  return status;
}
