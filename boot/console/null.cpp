// The product image has no console: messages go nowhere.
extern "C" void console_char_hook(int) {}
