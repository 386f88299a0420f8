#include <string.h>

#include "firmware/config_table.h"
#include "firmware/firmware.h"
#include "graphics/graphics.h"

framebuffer_record *create_framebuffer_table() {
  void *memory = nullptr;
  // Reclaimable by the kernel once it has read the record.
  if (efi_failed(boot_services()->AllocatePool(EfiACPIReclaimMemory, sizeof(framebuffer_record), &memory))) {
    return nullptr;
  }
  auto *record = static_cast<framebuffer_record *>(memory);
  memset(record, 0, sizeof *record);
  if (efi_failed(install_config_table(framebuffer_table_guid, record))) {
    (void)boot_services()->FreePool(record);
    return nullptr;
  }
  return record;
}

void drop_framebuffer_table(framebuffer_record *record) {
  if (record == nullptr) return;
  // Freed only once the table no longer points at it: a table the firmware
  // kept (after ExitBootServices nothing changes it) would lead the kernel to
  // freed memory, so the record then stays where it is.
  if (install_config_table(framebuffer_table_guid, nullptr) != EFI_SUCCESS) return;
  (void)boot_services()->FreePool(record);
}
