// The product image has no console: messages and counter marks go nowhere.
extern "C" void console_char_hook(int) {}
extern "C" void console_icount_mark(const char *) {}
