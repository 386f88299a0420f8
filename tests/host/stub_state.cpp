#include "stub_state.h"

#include "console/console.h"
#include "cpu/cpu_state.h"
#include "firmware/firmware.h"

void reset_stub_state() {
  message_threshold = message_threshold_default;
  exit_boot_services_called = false;
  cpu_state_record_pointer = nullptr;
}
