// The console variant linked into an image (boot/console/): the product
// image's does nothing, a test image's writes through semihosting.
#pragma once

#ifndef __ASSEMBLER__
#include <stdint.h>

// Where a benchmark mark is taken. A number rather than a text, so that the
// product image, whose hook ignores it, carries no label strings.
enum icount_mark : uint32_t {
  icount_mark_efi_entry = 1,    // the UEFI stub's entry
  icount_mark_efi_handoff = 2,  // just before the hand-off to the boot wrapper
  icount_mark_decode_start = 3,
  icount_mark_decode_end = 4,
};

extern "C" {
// One character of the boot wrapper's messages.
void console_char_hook(int c);
// Benchmark mark: test images write the guest instruction count with the
// mark's name (on cores with the generic timer); the product image does
// nothing.
void console_icount_mark(icount_mark mark);
}
#endif
