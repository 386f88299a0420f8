#include <stdint.h>

#include "console/console.h"
#include "firmware/firmware.h"
#include "options/options.h"
#include "text/char_class.h"
#include "text/format_text.h"
#include "tpm/tpm.h"

namespace {

constexpr uint32_t command_line_limit = 1024;  // bytes; the kept text is at most one less

constexpr char16_t unit_nul = 0x0000;
constexpr char16_t unit_line_feed = 0x000A;
constexpr char16_t unit_quote = 0x0022;

bool is_high_surrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low_surrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// The UTF-8 length of the command line the load options give: up to the first
// NUL or line feed, and, when that reaches the limit, cut before the last
// white space outside quotes (so that no option is cut in half), or to nothing.
// The byte counts are those of the formatter's UTF-16 conversion.
uint32_t command_line_length(const char16_t *units, uint32_t count) {
  uint32_t bytes = 0;
  uint32_t safe = 0;
  bool quoting = false;
  for (uint32_t i = 0; i < count; ++i) {
    const char16_t u = units[i];
    if (u < 0x80) {
      if (u == unit_nul || u == unit_line_feed) return bytes;
      if (u == unit_quote) {
        quoting = !quoting;
      } else if (!quoting && is_white_space(static_cast<char>(u))) {
        safe = bytes;
      }
      bytes += 1;
    } else if (u < 0x800) {
      bytes += 2;
    } else if (is_high_surrogate(u)) {
      if (i + 1 == count) {
        // A pair cut off by the end of the options: not converted at all.
      } else if (is_low_surrogate(units[i + 1])) {
        ++i;
        bytes += 4;
      } else {
        bytes += 3;  // written as U+FFFD
      }
    } else {
      bytes += 3;  // U+0800 up, a lone low surrogate included (U+FFFD)
    }
    if (bytes >= command_line_limit) {
      print_leveled_message(MESSAGE_LEVEL_ERROR "ERROR: Command line is too long: truncated to %d bytes\n",
                            static_cast<int32_t>(safe));
      return safe;
    }
  }
  return bytes;
}

}  // namespace

char *load_options_to_utf8(const EFI_LOADED_IMAGE_PROTOCOL *image, uint32_t *size) {
  const auto *options = static_cast<const char16_t *>(image->LoadOptions);
  // The raw bytes, odd ones included, are what the firmware was asked to
  // run with: they are measured before anything reads them. Its result
  // changes nothing here (the TPM step warns on its own).
  if (image->LoadOptionsSize != 0 && options != nullptr) {
    (void)measure_tagged_data(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(options)), image->LoadOptionsSize,
                              tagged_event_load_options);
  }
  // An odd trailing byte is no unit and is ignored.
  const uint32_t count = image->LoadOptionsSize / 2;
  const uint32_t length = options == nullptr ? 0 : command_line_length(options, count);

  void *buffer = nullptr;
  if (efi_failed(boot_services()->AllocatePool(EfiLoaderData, length + 1, &buffer))) return nullptr;
  auto *command_line = static_cast<char *>(buffer);
  // The precision stops the conversion at length bytes, so the options need
  // no terminator.
  format_text(command_line, length + 1, "%.*ls", static_cast<int32_t>(length), options);
  *size = length + 1;
  return command_line;
}

void adjust_load_options_hook(void **, uint32_t *) {}
