#include "options/options.h"

// A place where a build could rewrite the options that file loading
// searches; this one leaves them as the firmware gave them.
void adjust_load_options_hook(void **, uint32_t *) {}
