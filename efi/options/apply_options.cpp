#include <string.h>

#include "console/console.h"
#include "firmware/firmware.h"
#include "graphics/graphics.h"
#include "options/options.h"
#include "text/text_scan.h"

namespace {

constexpr size_t work_copy_limit = 1023;  // bytes, the NUL not counted

// The items of one "efi" value; each call decides the items it names again.
void apply_efi_items(const char *value) {
  nochunk_flag = list_has_word(value, "nochunk") ? 1 : 0;
  if (list_has_word(value, "novamap")) no_virtual_map_flag |= 1;
  efi_cleared_flag = 0;
  if (list_has_word(value, "disable_early_pci_dma")) disable_early_pci_dma_flag = 1;
  // Tested second, so that it wins within one value.
  if (list_has_word(value, "no_disable_early_pci_dma")) disable_early_pci_dma_flag = 0;
  if (list_has_word(value, "debug")) message_threshold = message_threshold_debug;
}

}  // namespace

EFI_STATUS apply_command_line_options(const char *text) {
  if (text == nullptr) return EFI_SUCCESS;

  // The splitter cuts the text up in place: work on a private copy.
  const size_t n = strnlen(text, work_copy_limit);
  void *buffer = nullptr;
  const EFI_STATUS status = boot_services()->AllocatePool(EfiLoaderData, n + 1, &buffer);
  if (efi_failed(status)) return status;
  auto *copy = static_cast<char *>(buffer);
  memcpy(copy, text, n);
  copy[n] = '\0';

  char *p = skip_whitespace(copy);
  while (*p != '\0') {
    char *param = nullptr;
    char *value = nullptr;
    p = split_next_cmdline_param(p, &param, &value);
    if (value == nullptr && strcmp(param, "--") == 0) break;
    if (strcmp(param, "nokaslr") == 0) {
      nokaslr_flag = 1;
    } else if (strcmp(param, "quiet") == 0) {
      message_threshold = message_threshold_quiet;
    } else if (strcmp(param, "noinitrd") == 0) {
      noinitrd_flag = 1;
    } else if (strcmp(param, "efi") == 0 && value != nullptr) {
      apply_efi_items(value);
    } else if (strcmp(param, "video") == 0 && value != nullptr && text_has_prefix(value, "efifb:") != 0) {
      parse_framebuffer_option(value + strlen("efifb:"));
    }
    // Anything else is not ours to know.
  }

  (void)boot_services()->FreePool(copy);
  return EFI_SUCCESS;
}
