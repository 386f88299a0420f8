/*
 * Swaps a recording console in for the lifetime of one object. The constructor saves both globals
 * before pointing them at itself, the callback finds the object through installed, and the
 * destructor puts both back, so nested instances must end in reverse order of creation.
 */
#include "fake_text_output.h"

#include <gtest/gtest.h>

namespace {

fake_text_output *installed = nullptr;

EFI_STATUS EFIAPI record_output_string(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *self, CHAR16 *text) {
  fake_text_output *fake = installed;
  if (fake == nullptr || self != &fake->protocol) {
    ADD_FAILURE() << "OutputString called with a This that is not the installed console";
    return EFI_INVALID_PARAMETER;
  }
  // EXPECT_NE records a failure and carries on, so a null text still counts as an empty call.
  EXPECT_NE(text, nullptr);
  fake->calls.emplace_back(text == nullptr ? u"" : text);
  return fake->status;
}

}  // namespace

fake_text_output::fake_text_output() : previous(firmware_system_table), previous_fake(installed) {
  protocol.OutputString = record_output_string;
  system_table.ConOut = &protocol;
  firmware_system_table = &system_table;
  installed = this;
}

fake_text_output::~fake_text_output() {
  firmware_system_table = previous;
  installed = previous_fake;
}

std::u16string fake_text_output::text() const {
  std::u16string all;
  for (const auto &c : calls) all += c;
  return all;
}

std::vector<size_t> fake_text_output::chunk_lengths() const {
  std::vector<size_t> lengths;
  for (const auto &c : calls) lengths.push_back(c.size());
  return lengths;
}
