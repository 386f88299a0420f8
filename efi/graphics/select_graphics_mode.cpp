#include "console/console.h"
#include "firmware/firmware.h"
#include "graphics/mode_choice.h"

namespace {

constexpr uint32_t handle_bytes_shift = 2;  // 32-bit handles
static_assert(sizeof(EFI_HANDLE) == 1u << handle_bytes_shift, "");

bool has_mode_information(const EFI_GRAPHICS_OUTPUT_PROTOCOL *gop) {
  return gop->Mode != nullptr && gop->Mode->Info != nullptr;
}

// A handle that answers with no interface has none.
bool current_mode_is_usable(const EFI_GRAPHICS_OUTPUT_PROTOCOL *gop) {
  return gop != nullptr && has_mode_information(gop) && pixel_format_is_usable(gop->Mode->Info->PixelFormat);
}

// The first usable interface on the console's output device, else the
// first usable one; NULL when there is none. The console's device is the
// display the user is looking at (a firmware may also offer a splitter or a
// second device).
EFI_GRAPHICS_OUTPUT_PROTOCOL *choose_graphics_device(EFI_HANDLE *handles, UINTN count, const EFI_GUID *protocol) {
  EFI_BOOT_SERVICES *bs = boot_services();
  EFI_GRAPHICS_OUTPUT_PROTOCOL *first = nullptr;
  for (UINTN i = 0; i < count; ++i) {
    void *interface = nullptr;
    if (efi_failed(bs->HandleProtocol(handles[i], const_cast<EFI_GUID *>(protocol), &interface))) continue;
    auto *gop = static_cast<EFI_GRAPHICS_OUTPUT_PROTOCOL *>(interface);
    if (!current_mode_is_usable(gop)) continue;
    void *console_out = nullptr;
    if (bs->HandleProtocol(handles[i], const_cast<EFI_GUID *>(&EFI_CONSOLE_OUT_DEVICE_GUID), &console_out) ==
        EFI_SUCCESS) {
      return gop;
    }
    if (first == nullptr) first = gop;
  }
  return first;
}

// Applies the request to gop and describes the mode it reports then; false
// when the device is left without a current mode.
bool set_target_and_describe(EFI_GRAPHICS_OUTPUT_PROTOCOL *gop, framebuffer_record *record) {
  const uint32_t target = choose_target_mode(gop);
  if (target != gop->Mode->Mode && efi_failed(gop->SetMode(gop, target))) {
    // Not fatal: the record describes whatever mode the device reports now.
    print_leveled_message(MESSAGE_LEVEL_ERROR "ERROR: Failed to set requested mode\n");
  }
  if (!has_mode_information(gop)) return false;
  describe_framebuffer(record, gop->Mode);
  return true;
}

}  // namespace

EFI_STATUS select_graphics_mode_and_describe(framebuffer_record *record, const EFI_GUID *protocol,
                                             UINTN handle_buffer_bytes) {
  EFI_BOOT_SERVICES *bs = boot_services();
  void *buffer = nullptr;
  EFI_STATUS status = bs->AllocatePool(EfiLoaderData, handle_buffer_bytes, &buffer);
  if (efi_failed(status)) return status;
  auto *handles = static_cast<EFI_HANDLE *>(buffer);

  // Handles added since the caller's probe make this EFI_BUFFER_TOO_SMALL:
  // a failure like any other.
  UINTN size = handle_buffer_bytes;
  status = bs->LocateHandle(ByProtocol, const_cast<EFI_GUID *>(protocol), nullptr, &size, handles);
  if (efi_failed(status)) {
    (void)bs->FreePool(buffer);
    return status;
  }

  // Never more handles than the buffer holds, whatever size comes back.
  if (size > handle_buffer_bytes) size = handle_buffer_bytes;
  EFI_GRAPHICS_OUTPUT_PROTOCOL *gop = choose_graphics_device(handles, size >> handle_bytes_shift, protocol);
  const bool described = gop != nullptr && set_target_and_describe(gop, record);

  (void)bs->FreePool(buffer);
  return described ? EFI_SUCCESS : EFI_NOT_FOUND;
}
