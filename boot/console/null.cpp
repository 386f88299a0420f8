// The product image has no console: messages and counter marks go nowhere.
#include "console_hooks.h"

extern "C" void console_char_hook(int) {}
extern "C" void console_icount_mark(icount_mark) {}
