#include "stub_state.h"

#include "console/console.h"
#include "firmware/firmware.h"
#include "graphics/graphics.h"

void reset_stub_state() {
  message_threshold = message_threshold_default;
  exit_boot_services_called = false;
  graphics_request = {};
}
