// Puts every module-level variable of the UEFI stub back to its value at
// image load, so that each test starts as a fresh boot would. Every module
// that adds such a variable resets it here.
#pragma once

void reset_stub_state();
