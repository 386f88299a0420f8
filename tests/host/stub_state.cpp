/*
 * Assigns the stub's globals one by one, so a variable left out of the list would carry one test's
 * value into the next.
 */
#include "stub_state.h"

#include "console/console.h"
#include "cpu/cpu_state.h"
#include "files/files.h"
#include "firmware/firmware.h"
#include "graphics/graphics.h"
#include "image_landmarks.h"
#include "options/options.h"

void reset_stub_state() {
  message_threshold = message_threshold_default;
  exit_boot_services_called = false;
  cpu_state_record_pointer = nullptr;
  // Starts at 1, unlike the other flags here.
  nokaslr_flag = 1;
  efi_cleared_flag = 0;
  noinitrd_flag = 0;
  nochunk_flag = 0;
  no_virtual_map_flag = 0;
  disable_early_pci_dma_flag = 0;
  reset_carried_kernel();
  graphics_request = {};
  device_path_from_text_interface = nullptr;
}
