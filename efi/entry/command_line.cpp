/*
 * Converts the image's load options to UTF-8, applies the options found there and passes the text
 * to the caller.
 */
#include "console/console.h"
#include "entry/boot_sequence.h"
#include "firmware/firmware.h"
#include "options/options.h"

namespace {

// Applied first when the load options give an empty command line.
constexpr char default_command_line[] = "";

}  // namespace

EFI_STATUS read_and_parse_command_line(const EFI_LOADED_IMAGE_PROTOCOL *image, char **command_line) {
  uint32_t size = 0;
  char *text = load_options_to_utf8(image, &size);
  if (text == nullptr) {
    print_leveled_message(MESSAGE_LEVEL_ERROR "ERROR: getting command line via LOADED_IMAGE_PROTOCOL\n");
    return EFI_OUT_OF_RESOURCES;
  }

  EFI_STATUS status = EFI_SUCCESS;
  if (text[0] == '\0') status = apply_command_line_options(default_command_line);
  // Runs after the default, so both are applied when the text is empty but size is not 0.
  if (status == EFI_SUCCESS && size > 0) status = apply_command_line_options(text);
  // On failure the text is freed here and *command_line stays unwritten; on success the caller
  // holds the buffer.
  if (status != EFI_SUCCESS) {
    print_leveled_message(MESSAGE_LEVEL_ERROR "ERROR: Failed to parse options\n");
    (void)boot_services()->FreePool(text);
    return status;
  }
  *command_line = text;
  return EFI_SUCCESS;
}
