// A fake firmware console: a system table whose ConOut records every
// OutputString call. Installing it points firmware_system_table at it; the
// previous value comes back when it goes out of scope. Slots nobody should
// call stay NULL, so a stray call crashes the test instead of passing.
#pragma once

#include <string>
#include <vector>

#include "system_table.h"

struct fake_text_output {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL protocol{};
  EFI_SYSTEM_TABLE system_table{};
  std::vector<std::u16string> calls;
  EFI_STATUS status = EFI_SUCCESS;  // what every OutputString returns
  EFI_SYSTEM_TABLE *previous;
  fake_text_output *previous_fake;

  fake_text_output();
  ~fake_text_output();
  fake_text_output(const fake_text_output &) = delete;
  fake_text_output &operator=(const fake_text_output &) = delete;

  // Every call's units, concatenated.
  std::u16string text() const;
  std::vector<size_t> chunk_lengths() const;
};
