// The host tests' stand-in for the boot wrapper's hand-off entry: it records
// the handoff arguments and jumps back to the test, which can then inspect
// what the stub left behind.
#pragma once

#include <cstdint>
#include <functional>

struct handoff_arguments {
  uint32_t kernel_image_address;
  uint32_t device_tree;
  uint32_t device_tree_size;
};

// Runs body; true when it reached uefi_handoff_entry (whose arguments are in
// *arguments then), false when body returned.
bool runs_to_handoff(const std::function<void()> &body, handoff_arguments *arguments);
