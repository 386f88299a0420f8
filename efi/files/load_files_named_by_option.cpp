/*
 * Gathers the files named in the load options into one growing block. The cursor supplies a name,
 * a volume is opened for it, and the file is appended; info.name carries the name through all
 * three steps and may be rewritten on the way.
 */
#include "files/files.h"
#include "memory/pages.h"
#include "options/options.h"

EFI_STATUS load_files_named_by_option(const EFI_LOADED_IMAGE_PROTOCOL *image, const CHAR16 *option,
                                      int32_t option_length, uint32_t soft_limit, uint32_t hard_limit,
                                      uint32_t *address, uint32_t *size) {
  if (address == nullptr || size == nullptr) return EFI_INVALID_PARAMETER;

  void *options = image->LoadOptions;
  uint32_t options_size = image->LoadOptionsSize;
  adjust_load_options_hook(&options, &options_size);
  load_options_cursor cursor = {static_cast<const uint8_t *>(options), options == nullptr ? 0 : options_size / 2};
  // A negative length becomes 0 units, for which take_next_file_name finds nothing, so the result
  // is EFI_NOT_READY.
  const uint32_t option_units = option_length > 0 ? static_cast<uint32_t>(option_length) / 2 : 0;

  uint32_t total = 0, block = 0;
  file_info_buffer info;
  while (take_next_file_name(&cursor, option, option_units, info.name)) {
    // Each file opens its volume anew: through the name as a device path, or
    // on the image's own volume when that leads nowhere.
    EFI_FILE_PROTOCOL *root = nullptr;
    EFI_STATUS status = open_volume_by_text_path(info.name, &root);
    if (status == EFI_NOT_FOUND || status == EFI_UNSUPPORTED) status = open_image_volume(image, &root);
    if (status != EFI_SUCCESS) {
      (void)give_back_pages(total, block);
      return status;
    }
    status = append_file_to_block(root, &info, soft_limit, hard_limit, &total, &block);
    // append_file_to_block has already given the block back here; releasing it again would free it
    // twice.
    if (status != EFI_SUCCESS) return status;
  }
  *address = block;
  *size = total;
  return total != 0 ? EFI_SUCCESS : EFI_NOT_READY;
}
