#include "handoff_double.h"

#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdlib>

#include "console_hooks.h"
#include "handoff.h"

namespace {

std::jmp_buf *landing = nullptr;
handoff_arguments last{};

}  // namespace

// The stub code between the test and this call is plain C-like code without
// destructors, so jumping over its frames leaves nothing undone.
extern "C" void uefi_handoff_entry(uint32_t kernel_image_address, uint32_t device_tree,
                                   uint32_t device_tree_size) {
  last = {kernel_image_address, device_tree, device_tree_size};
  if (landing == nullptr) {
    ADD_FAILURE() << "uefi_handoff_entry reached outside runs_to_handoff";
    std::abort();
  }
  std::longjmp(*landing, 1);
}

bool runs_to_handoff(const std::function<void()> &body, handoff_arguments *arguments) {
  std::jmp_buf here;
  std::jmp_buf *const outer = landing;
  landing = &here;
  if (setjmp(here) != 0) {
    landing = outer;
    *arguments = last;
    return true;
  }
  body();
  landing = outer;
  return false;
}

// The benchmark marks of test images have no meaning on the host.
extern "C" void console_icount_mark(icount_mark) {}
