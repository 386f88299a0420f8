#include <string.h>

#include "console/console.h"
#include "cpu/cpu_state.h"
#include "entry/boot_sequence.h"
#include "fdt/kernel_tree.h"
#include "firmware/config_table.h"
#include "firmware/firmware.h"
#include "graphics/graphics.h"
#include "initrd/initrd.h"
#include "options/options.h"
#include "random/random_seed.h"
#include "tpm/tpm.h"
#include "uefi_records.h"

namespace {

constexpr EFI_GUID EFI_RT_PROPERTIES_TABLE_GUID = {
    0xEB66918A, 0x7EEF, 0x402A, {0x84, 0x2E, 0x93, 0x1D, 0x21, 0xC3, 0x8A, 0xE9}};

// The firmware's runtime-properties table (read only).
struct runtime_properties_table {
  uint16_t version;
  uint16_t length;
  uint32_t runtime_services_supported;
};
static_assert(offsetof(runtime_properties_table, runtime_services_supported) == 4, "");

// Without the table every runtime service counts as supported.
constexpr uint32_t all_runtime_services = 0x3FFF;
constexpr uint32_t supports_set_virtual_address_map = 0x80;

constexpr uint32_t kernel_alignment_for_initrd = 0x400000;  // 4 MiB
constexpr uint32_t initrd_window = 0x20000000;              // 512 MiB
constexpr uint32_t initrd_soft_limit = 0xFFFFFFFF;          // no preference below the hard limit

// A firmware that cannot switch its runtime services to virtual addresses
// gets none: the kernel then calls them at their physical ones.
void honour_runtime_properties() {
  const auto *t = static_cast<const runtime_properties_table *>(
      lookup_config_table_by_guid(EFI_RT_PROPERTIES_TABLE_GUID));
  const uint32_t supported = t != nullptr ? t->runtime_services_supported : all_runtime_services;
  if ((supported & supports_set_virtual_address_map) == 0) no_virtual_map_flag |= 1;
}

// An empty table of reservations; what goes into it is the kernel's business.
void install_memory_reservation_table() {
  void *record = nullptr;
  if (boot_services()->AllocatePool(EfiLoaderData, sizeof(memory_reservation_record), &record) !=
      EFI_SUCCESS) {
    print_leveled_message(MESSAGE_LEVEL_ERROR "ERROR: Failed to allocate memreserve entry!\n");
    return;
  }
  memset(record, 0, sizeof(memory_reservation_record));
  if (install_config_table(memory_reservation_table_guid, record) != EFI_SUCCESS) {
    print_leveled_message(MESSAGE_LEVEL_ERROR "ERROR: Failed to install memreserve config table!\n");
  }
}

}  // namespace

uint32_t initrd_hard_limit(uint32_t kernel_image_address) {
  const uint32_t base = kernel_image_address & ~(kernel_alignment_for_initrd - 1);
  return base > UINT32_MAX - initrd_window ? UINT32_MAX : base + initrd_window;
}

EFI_STATUS run_boot_sequence(EFI_HANDLE image, EFI_LOADED_IMAGE_PROTOCOL *loaded_image,
                             uint32_t kernel_image_address, const char *command_line) {
  EFI_STATUS status = record_cpu_mode_and_check_lpae();
  if (status != EFI_SUCCESS) return status;

  // NULL without a display, or when nothing could be described.
  framebuffer_record *framebuffer = prepare_framebuffer_table();

  // The log is copied before the RAM disk is measured: the kernel replays
  // that measurement from the final-events table. None of these steps can
  // end the boot; each reports its own trouble.
  copy_tpm_event_log();
  (void)fetch_initial_ramdisk(loaded_image, initrd_soft_limit, initrd_hard_limit(kernel_image_address), nullptr);
  (void)gather_seed_table();

  honour_runtime_properties();
  install_memory_reservation_table();

  status = prepare_tree_and_leave_firmware(image, loaded_image, kernel_image_address, command_line);
  // Back here only on failure: no kernel will read the framebuffer record.
  drop_framebuffer_table(framebuffer);
  return status;
}
