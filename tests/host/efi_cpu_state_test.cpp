// The processor-state record and the large-physical-address check, on the
// fake firmware's machine: the mode message, the record as published, every
// VMSA field value, each failure of the firmware (what is left behind), the
// "quiet" threshold, and the record's second half after boot services.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "console/console.h"
#include "cpu/cpu_state.h"
#include "fake_firmware.h"
#include "firmware/firmware.h"
#include "stub_state.h"

namespace {

constexpr uint32_t svc_masked = 0x600001D3;
constexpr uint32_t sys_masked = 0x200001DF;
constexpr uint32_t hyp_masked = 0x800001DA;
constexpr uint32_t sctlr_mmu_on = 0x00C5187D;
constexpr uint32_t sctlr_mmu_off = 0x00C50878;
constexpr uint32_t hsctlr_mmu_on = 0x30C5187D;
constexpr uint32_t hsctlr_mmu_off = 0x30C50830;
constexpr uint32_t fresh_pool_word = 0xA5A5A5A5;  // what the fake fills new pool blocks with

const std::string prefix = "EFI stub: ";
const std::string refusal = prefix + "ERROR: This LPAE kernel is not supported by your CPU\n";

class CpuState : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_stub_state();
    fw.expect({service::allocate_pool, service::free_pool, service::install_configuration_table});
  }
  void TearDown() override { reset_stub_state(); }

  // Nothing of the record is left: no table, no pool, no pointer.
  void expect_nothing_left() {
    EXPECT_EQ(fw.table(cpu_state_table_guid), nullptr);
    EXPECT_TRUE(fw.live_pool().empty());
    EXPECT_EQ(cpu_state_record_pointer, nullptr);
  }

  fake_firmware fw;
};

struct ModeCase {
  const char *name;
  uint32_t cpsr;
  uint32_t sctlr;
  uint32_t hsctlr;
  const char *message;
  uint32_t control;  // what control_at_entry must hold
};

// System mode and the other privileged modes are reported as "SVC" with
// SCTLR; only HYP mode reads HSCTLR (the fake fails any other read of it).
const ModeCase mode_cases[] = {
    {"hyp_mmu_off", hyp_masked, sctlr_mmu_on, hsctlr_mmu_off, "Entering in HYP mode with MMU disabled\n",
     hsctlr_mmu_off},
    {"hyp_mmu_on", hyp_masked, sctlr_mmu_off, hsctlr_mmu_on, "Entering in HYP mode with MMU enabled\n",
     hsctlr_mmu_on},
    {"svc_mmu_on", svc_masked, sctlr_mmu_on, hsctlr_mmu_off, "Entering in SVC mode with MMU enabled\n",
     sctlr_mmu_on},
    {"svc_mmu_off", svc_masked, sctlr_mmu_off, hsctlr_mmu_on, "Entering in SVC mode with MMU disabled\n",
     sctlr_mmu_off},
    {"sys_mmu_on", sys_masked, sctlr_mmu_on, hsctlr_mmu_off, "Entering in SVC mode with MMU enabled\n",
     sctlr_mmu_on},
    {"irq_mmu_off", 0x000001D2, sctlr_mmu_off, hsctlr_mmu_on, "Entering in SVC mode with MMU disabled\n",
     sctlr_mmu_off},
};

TEST_F(CpuState, ReportsTheModeAndPublishesTheRecord) {
  for (const ModeCase &c : mode_cases) {
    SCOPED_TRACE(c.name);
    fake_firmware run;
    run.expect({service::allocate_pool, service::free_pool, service::install_configuration_table});
    host_cpu.cpsr = c.cpsr;
    host_cpu.sctlr = c.sctlr;
    host_cpu.hsctlr = c.hsctlr;
    reset_stub_state();

    ASSERT_EQ(record_cpu_mode_and_check_lpae(), EFI_SUCCESS);
    EXPECT_EQ(run.console(), prefix + c.message);
    const auto live = run.live_pool();
    ASSERT_EQ(live.size(), 1u);
    EXPECT_EQ(live[0]->size, sizeof(cpu_state_record));
    EXPECT_EQ(live[0]->type, EfiLoaderData);
    const auto *record = static_cast<const cpu_state_record *>(run.table(cpu_state_table_guid));
    ASSERT_EQ(record, live[0]->address);
    EXPECT_EQ(cpu_state_record_pointer, record);
    EXPECT_EQ(record->mode_at_entry, c.cpsr);
    EXPECT_EQ(record->control_at_entry, c.control);
    // The second pair waits for the hand-off.
    EXPECT_EQ(record->mode_after_exit, fresh_pool_word);
    EXPECT_EQ(record->control_after_exit, fresh_pool_word);
  }
}

TEST_F(CpuState, OnlyVmsaFieldsFiveToSevenPass) {
  for (uint32_t field = 0; field < 16; ++field) {
    SCOPED_TRACE("VMSA field " + std::to_string(field));
    fake_firmware run;
    run.expect({service::allocate_pool, service::free_pool, service::install_configuration_table});
    // The other fields of ID_MMFR0 must not matter.
    host_cpu.id_mmfr0 = 0xFFFFFFF0 | field;
    reset_stub_state();

    const EFI_STATUS status = record_cpu_mode_and_check_lpae();
    const std::string mode_message = prefix + "Entering in SVC mode with MMU enabled\n";
    if (field >= 5 && field <= 7) {
      EXPECT_EQ(status, EFI_SUCCESS);
      EXPECT_EQ(run.console(), mode_message);
      EXPECT_NE(run.table(cpu_state_table_guid), nullptr);
      EXPECT_EQ(run.live_pool().size(), 1u);
      continue;
    }
    EXPECT_EQ(status, EFI_UNSUPPORTED);
    // The record was published before the check, then withdrawn and freed.
    EXPECT_EQ(run.console(), mode_message + refusal);
    EXPECT_EQ(run.call_count(service::install_configuration_table), 2u);
    EXPECT_EQ(run.call_count(service::free_pool), 1u);
    EXPECT_EQ(run.table(cpu_state_table_guid), nullptr);
    EXPECT_TRUE(run.live_pool().empty());
    EXPECT_EQ(cpu_state_record_pointer, nullptr);
  }
}

TEST_F(CpuState, AllocationFailureReturnsItsStatusAndHoldsNothing) {
  fw.fail_call(service::allocate_pool, 1, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(record_cpu_mode_and_check_lpae(), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(fw.console(),
            prefix + "Entering in SVC mode with MMU enabled\n" + prefix + "ERROR: allocate_pool() failed\n");
  EXPECT_EQ(fw.call_count(service::install_configuration_table), 0u);
  expect_nothing_left();
}

TEST_F(CpuState, InstallFailureFreesTheRecordAndReturnsItsStatus) {
  fw.fail_call(service::install_configuration_table, 1, EFI_INVALID_PARAMETER);
  EXPECT_EQ(record_cpu_mode_and_check_lpae(), EFI_INVALID_PARAMETER);
  EXPECT_EQ(fw.console(), prefix + "Entering in SVC mode with MMU enabled\n" + prefix +
                              "ERROR: install_configuration_table() failed\n");
  EXPECT_EQ(fw.call_count(service::free_pool), 1u);
  expect_nothing_left();
}

TEST_F(CpuState, RefusalIgnoresAFailedWithdrawal) {
  host_cpu.id_mmfr0 = 0x10201104;  // VMSA field 4: short descriptors only
  fw.fail_call(service::install_configuration_table, 2, EFI_NOT_FOUND);
  EXPECT_EQ(record_cpu_mode_and_check_lpae(), EFI_UNSUPPORTED);
  EXPECT_EQ(fw.call_count(service::free_pool), 1u);
  EXPECT_TRUE(fw.live_pool().empty());
  EXPECT_EQ(cpu_state_record_pointer, nullptr);
}

TEST_F(CpuState, QuietHidesTheModeMessageButNotTheRefusal) {
  message_threshold = message_threshold_quiet;
  ASSERT_EQ(record_cpu_mode_and_check_lpae(), EFI_SUCCESS);
  EXPECT_EQ(fw.console(), "");

  fake_firmware refused;
  refused.expect({service::allocate_pool, service::free_pool, service::install_configuration_table});
  host_cpu.id_mmfr0 = 0x10201104;
  reset_stub_state();
  message_threshold = message_threshold_quiet;
  EXPECT_EQ(record_cpu_mode_and_check_lpae(), EFI_UNSUPPORTED);
  EXPECT_EQ(refused.console(), refusal);
}

struct AfterExitCase {
  const char *name;
  uint32_t cpsr_at_entry;
  uint32_t cpsr_after;
  uint32_t sctlr_after;
  uint32_t hsctlr_after;
  uint32_t control_after;
};

// The second pair is read as late as it is written: a mode or MMU state that
// changed since the stub started shows.
const AfterExitCase after_exit_cases[] = {
    {"hyp_both_times", hyp_masked, hyp_masked | 0x40, sctlr_mmu_off, hsctlr_mmu_off, hsctlr_mmu_off},
    {"svc_then_sys", svc_masked, sys_masked, sctlr_mmu_off, hsctlr_mmu_on, sctlr_mmu_off},
    {"svc_both_times", svc_masked, svc_masked & ~0x80u, 0x00C50879, hsctlr_mmu_on, 0x00C50879},
};

TEST_F(CpuState, AfterExitFillsTheSecondHalfWithoutCallingTheFirmware) {
  for (const AfterExitCase &c : after_exit_cases) {
    SCOPED_TRACE(c.name);
    fake_firmware run;
    run.expect({service::allocate_pool, service::free_pool, service::install_configuration_table,
                service::exit_boot_services});
    host_cpu.cpsr = c.cpsr_at_entry;
    reset_stub_state();
    ASSERT_EQ(record_cpu_mode_and_check_lpae(), EFI_SUCCESS);
    const auto *record = static_cast<const cpu_state_record *>(run.table(cpu_state_table_guid));
    ASSERT_NE(record, nullptr);
    const cpu_state_record first_half = *record;

    // Any firmware call from here on fails the test (the fake is strict
    // after ExitBootServices).
    ASSERT_EQ(boot_services()->ExitBootServices(nullptr, run.map_key), EFI_SUCCESS);
    const size_t calls = run.log.size();
    host_cpu.cpsr = c.cpsr_after;
    host_cpu.sctlr = c.sctlr_after;
    host_cpu.hsctlr = c.hsctlr_after;
    record_cpu_state_after_exit();

    EXPECT_EQ(run.log.size(), calls);
    EXPECT_EQ(record->mode_at_entry, first_half.mode_at_entry);
    EXPECT_EQ(record->control_at_entry, first_half.control_at_entry);
    EXPECT_EQ(record->mode_after_exit, c.cpsr_after);
    EXPECT_EQ(record->control_after_exit, c.control_after);
  }
}

TEST_F(CpuState, AfterExitWithoutARecordTouchesNothing) {
  record_cpu_state_after_exit();
  EXPECT_TRUE(fw.log.empty());
  EXPECT_EQ(cpu_state_record_pointer, nullptr);
}

}  // namespace
