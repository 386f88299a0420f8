#include "firmware/firmware.h"
#include "graphics/graphics.h"

framebuffer_record *prepare_framebuffer_table() {
  // A size probe: only EFI_BUFFER_TOO_SMALL says that a graphics-output
  // handle exists, and how many bytes their list takes.
  UINTN handle_bytes = 0;
  if (boot_services()->LocateHandle(ByProtocol, const_cast<EFI_GUID *>(&EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID), nullptr,
                                    &handle_bytes, nullptr) != EFI_BUFFER_TOO_SMALL) {
    return nullptr;
  }
  framebuffer_record *record = create_framebuffer_table();
  if (record == nullptr) return nullptr;
  if (select_graphics_mode_and_describe(record, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, handle_bytes) != EFI_SUCCESS) {
    // No record rather than one that describes nothing.
    drop_framebuffer_table(record);
    return nullptr;
  }
  return record;
}
