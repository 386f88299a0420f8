#include "firmware/firmware.h"
#include "graphics/mode_choice.h"

mode_facts facts_of_mode_information(const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *info) {
  mode_facts f{};
  f.width = info->HorizontalResolution;
  f.height = info->VerticalResolution;
  f.format = info->PixelFormat;
  f.depth = pixel_depth_from_format(info->PixelFormat, info->PixelInformation);
  f.usable = pixel_format_is_usable(info->PixelFormat);
  return f;
}

bool query_mode_facts(EFI_GRAPHICS_OUTPUT_PROTOCOL *gop, uint32_t number, mode_facts *facts) {
  UINTN size = 0;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *info = nullptr;
  // An answer without the information is no answer.
  if (efi_failed(gop->QueryMode(gop, number, &size, &info)) || info == nullptr) return false;
  *facts = facts_of_mode_information(info);
  // The firmware's copy is not needed beyond this point; nothing to do if
  // it cannot be given back.
  (void)boot_services()->FreePool(info);
  return true;
}
