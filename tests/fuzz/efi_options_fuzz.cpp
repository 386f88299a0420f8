// Fuzzes the command line against the fake firmware: any bytes as the load
// options (UTF-16LE, an odd last byte included, in a heap buffer of exactly
// their size) through load_options_to_utf8, the command line it gives through
// apply_command_line_options, and the same bytes as a NUL-terminated text
// through apply_command_line_options again.
//
// The conversion must give whole UTF-8 of at most 1023 bytes, with no line
// feed, whose length is the size it reports less one (see below), in the one
// pool block it leaves; the console holds nothing or the "too long" error. Parsing must
// succeed, give its work copy back, and leave every flag 0 or 1 and the
// threshold at one of its three values.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>

#include "abort_on_fake_failures.h"
#include "console/console.h"
#include "fake_firmware.h"
#include "fuzz_check.h"
#include "options/options.h"
#include "stub_state.h"

namespace {

constexpr uint32_t longest_command_line = 1023;

// Every sequence complete, none longer than it needs, no surrogate encoded.
bool whole_utf8(const uint8_t *p, size_t n) {
  size_t i = 0;
  while (i < n) {
    const uint8_t b = p[i];
    uint32_t follow = 0, value = 0, least = 0;
    if (b < 0x80) {
      ++i;
      continue;
    } else if ((b & 0xE0) == 0xC0) {
      follow = 1, value = b & 0x1F, least = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
      follow = 2, value = b & 0x0F, least = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
      follow = 3, value = b & 0x07, least = 0x10000;
    } else {
      return false;
    }
    if (n - i <= follow) return false;
    for (uint32_t k = 1; k <= follow; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      value = value << 6 | (p[i + k] & 0x3F);
    }
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
    i += follow + 1;
  }
  return true;
}

bool flag(uint8_t f) { return f == 0 || f == 1; }

// Parses text; the flags and the pool afterwards, with held blocks live.
void check_parse(fake_firmware &fw, const char *text, size_t held) {
  check(apply_command_line_options(text) == EFI_SUCCESS, "parsing succeeds");
  check(fw.live_pool().size() == held, "the work copy is given back");
  check(flag(nokaslr_flag) && flag(efi_cleared_flag) && flag(noinitrd_flag) && flag(nochunk_flag) &&
            flag(no_virtual_map_flag) && flag(disable_early_pci_dma_flag),
        "every flag 0 or 1");
  check(message_threshold == message_threshold_default || message_threshold == message_threshold_quiet ||
            message_threshold == message_threshold_debug,
        "the threshold one of its values");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  abort_on_fake_failures();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  reset_stub_state();
  fake_firmware fw;
  // LocateProtocol: the load options are measured when there is a TPM.
  fw.expect({service::allocate_pool, service::free_pool, service::locate_protocol});

  std::unique_ptr<uint8_t[]> options(new uint8_t[size]);
  memcpy(options.get(), data, size);
  EFI_LOADED_IMAGE_PROTOCOL image{};
  image.LoadOptions = size == 0 ? nullptr : options.get();
  image.LoadOptionsSize = static_cast<uint32_t>(size);

  uint32_t buffer_size = 0;
  char *command_line = load_options_to_utf8(&image, &buffer_size);
  check(command_line != nullptr, "a command line");
  const size_t length = strlen(command_line);
  // The size is what was counted: a lone high surrogate as the last counted
  // character counts as U+FFFD, but the formatter takes a high surrogate only
  // where four bytes fit, so it may end 3 bytes short.
  check(buffer_size == length + 1 || buffer_size == length + 4, "the size is the length and its NUL");
  check(length <= longest_command_line, "at most 1023 bytes");
  check(memchr(command_line, '\n', length) == nullptr, "no line feed");
  check(whole_utf8(reinterpret_cast<const uint8_t *>(command_line), length), "whole UTF-8");
  check(fw.live_pool().size() == 1 && fw.live_pool()[0]->address == command_line &&
            fw.live_pool()[0]->size == buffer_size && fw.live_pool()[0]->type == EfiLoaderData,
        "one pool block of loader data, the command line's");
  const std::string console = fw.console();
  check(console.empty() || console.rfind("EFI stub: ERROR: Command line is too long: truncated to ", 0) == 0,
        "nothing printed but the \"too long\" error");

  check_parse(fw, command_line, 1);
  check(fw.boot_services.FreePool(command_line) == EFI_SUCCESS, "the command line is pool");

  // The same bytes as text, for the parser alone.
  reset_stub_state();
  std::unique_ptr<char[]> text(new char[size + 1]);
  memcpy(text.get(), data, size);
  text[size] = '\0';
  check_parse(fw, text.get(), 0);
  reset_stub_state();
  return 0;
}
