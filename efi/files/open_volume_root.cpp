#include "console/console.h"
#include "files/files.h"

EFI_STATUS open_volume_root(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *fs, EFI_FILE_PROTOCOL **root) {
  const EFI_STATUS status = fs->OpenVolume(fs, root);
  if (status != EFI_SUCCESS) print_leveled_message(MESSAGE_LEVEL_ERROR "ERROR: Failed to open volume\n");
  return status;
}
