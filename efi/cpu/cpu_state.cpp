#include "cpu/cpu_state.h"

#include "console/console.h"
#include "cpu/cpu_registers.h"
#include "firmware/config_table.h"
#include "firmware/firmware.h"
#include "firmware/memory_types.h"

// Zero-initialised: NULL until the record is published, and again once a
// failed check has withdrawn and freed it.
cpu_state_record *cpu_state_record_pointer = nullptr;

namespace {

// ID_MMFR0's VMSA field: 5 is the first value whose translation support has
// the long-descriptor format. The field is read as a signed 4-bit number, so
// 8 to 15 lie below 5 and are refused too.
constexpr uint32_t vmsa_long_descriptors_first = 5;
constexpr uint32_t vmsa_long_descriptors_last = 7;

// HSCTLR in HYP mode (where the kernel would run), SCTLR in any other mode.
uint32_t control_register(uint32_t cpsr) { return in_hyp_mode(cpsr) ? read_hsctlr() : read_sctlr(); }

bool has_long_descriptors() {
  const uint32_t vmsa = read_id_mmfr0() & ID_MMFR0_VMSA_MASK;
  return vmsa >= vmsa_long_descriptors_first && vmsa <= vmsa_long_descriptors_last;
}

// Frees the record; nothing is left to do if the firmware refuses, and the
// caller's status is what the firmware gets back.
void free_record() {
  (void)boot_services()->FreePool(cpu_state_record_pointer);
  cpu_state_record_pointer = nullptr;
}

}  // namespace

EFI_STATUS record_cpu_mode_and_check_lpae() {
  const uint32_t cpsr = read_cpsr();
  const uint32_t control = control_register(cpsr);
  print_leveled_message(MESSAGE_LEVEL_INFO "Entering in %s mode with MMU %sabled\n",
                        in_hyp_mode(cpsr) ? "HYP" : "SVC", (control & SCTLR_M) != 0 ? "en" : "dis");

  void *pool = nullptr;
  EFI_STATUS status = boot_services()->AllocatePool(EfiLoaderData, sizeof(cpu_state_record), &pool);
  if (status != EFI_SUCCESS) {
    print_leveled_message(MESSAGE_LEVEL_ERROR "ERROR: allocate_pool() failed\n");
    return status;
  }
  cpu_state_record_pointer = static_cast<cpu_state_record *>(pool);
  // The second pair is filled just before the hand-off.
  cpu_state_record_pointer->mode_at_entry = cpsr;
  cpu_state_record_pointer->control_at_entry = control;

  status = install_config_table(cpu_state_table_guid, cpu_state_record_pointer);
  if (status != EFI_SUCCESS) {
    print_leveled_message(MESSAGE_LEVEL_ERROR "ERROR: install_configuration_table() failed\n");
    free_record();
    return status;
  }

  // Checked after publishing, so that every processor gets the mode message
  // and the record before a refusal.
  if (!has_long_descriptors()) {
    print_leveled_message(MESSAGE_LEVEL_ERROR "ERROR: This LPAE kernel is not supported by your CPU\n");
    (void)install_config_table(cpu_state_table_guid, nullptr);  // a refusal either way
    free_record();
    return EFI_UNSUPPORTED;
  }
  return EFI_SUCCESS;
}

void record_cpu_state_after_exit() {
  cpu_state_record *const record = cpu_state_record_pointer;
  if (record == nullptr) return;  // the boot sequence never gets here without one
  const uint32_t cpsr = read_cpsr();
  record->mode_after_exit = cpsr;
  record->control_after_exit = control_register(cpsr);
}
