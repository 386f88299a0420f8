#include "files/files.h"

EFI_STATUS read_whole_file(EFI_FILE_PROTOCOL *file, uint8_t *destination, uint32_t size) {
  uint32_t remaining = size;
  while (remaining != 0) {
    UINTN n = remaining;
    const EFI_STATUS status = file->Read(file, &n, destination);
    if (status != EFI_SUCCESS) return status;
    // A file that shrank, or a driver that miscounts, must not make this spin
    // or run past the block.
    if (n == 0 || n > remaining) return EFI_LOAD_ERROR;
    destination += n;
    remaining -= n;
  }
  return EFI_SUCCESS;
}
