// The console variant linked into an image (boot/console/): the product
// image's does nothing, a test image's writes through semihosting.
#pragma once

#ifndef __ASSEMBLER__
extern "C" {
// One character of the boot wrapper's messages.
void console_char_hook(int c);
// Benchmark mark: test images write the guest instruction count with this
// label (on cores with the generic timer); the product image does nothing.
void console_icount_mark(const char *label);
}
#endif
