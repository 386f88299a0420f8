// The Secure Boot state from the firmware's variables: each row of variables
// gives one state, one message (or none), and reads only what it must.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "console/console.h"
#include "fake_firmware.h"
#include "secure_boot/secure_boot.h"
#include "stub_state.h"

namespace {

// The vendor GUID is part of a UEFI variable's identity, so a name alone finds nothing. SecureBoot
// and SetupMode are stored under this one and MokSBStateRT under the other; swapping the two would
// make every row look as if the variables were absent.
const EFI_GUID global_guid = {0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};
const EFI_GUID mok_guid = {0x605DAB50, 0xE046, 0x4300, {0xAB, 0xB6, 0x3D, 0xD8, 0x10, 0xDD, 0x8B, 0x23}};
constexpr uint32_t volatile_attributes = 0x6;     // boot service and runtime access
// The 0x1 added to the value above is the non-volatile bit. It is what separates the row where a
// MokSBStateRT of 1 turns the state to disabled (0x6) from the one where it is ignored (0x7).
constexpr uint32_t non_volatile_attributes = 0x7;

constexpr char enabled_message[] = "EFI stub: UEFI Secure Boot is enabled.\n";
constexpr char undetermined_message[] = "EFI stub: ERROR: Could not determine UEFI Secure Boot status.\n";

struct stored {
  std::vector<uint8_t> data;
  uint32_t attributes = non_volatile_attributes;
};

// One row: the variables the firmware holds and what the query must make of them. An empty
// optional means the variable is not set at all, which is a different case from one holding 0.
struct state_case {
  const char *name;
  std::optional<stored> secure_boot, setup_mode, mok_state;
  secure_boot_state expected;
  const char *message;     // the whole console output
  uint32_t variables_read;  // GetVariable calls
};

// The query reads SecureBoot, SetupMode and MokSBStateRT in that order, and variables_read shows
// where it stopped. A read that finds nothing still counts as a call, so the row with both later
// variables absent expects 3.
const state_case cases[] = {
    {"no SecureBoot variable", std::nullopt, stored{{0}}, stored{{1}, volatile_attributes},
     secure_boot_disabled, "", 1},
    {"SecureBoot of two bytes", stored{{1, 0}}, std::nullopt, std::nullopt, secure_boot_undetermined,
     undetermined_message, 1},
    {"SecureBoot 0, MokSBStateRT not looked at", stored{{0}}, stored{{0}}, stored{{0}}, secure_boot_disabled, "", 2},
    {"in setup mode", stored{{1}}, stored{{1}}, std::nullopt, secure_boot_disabled, "", 2},
    {"SetupMode 2 is not setup mode", stored{{1}}, stored{{2}}, std::nullopt, secure_boot_enabled,
     enabled_message, 3},
    {"SecureBoot 2 counts as on", stored{{2}}, stored{{0}}, std::nullopt, secure_boot_enabled, enabled_message, 3},
    {"SetupMode and MokSBStateRT absent", stored{{1}}, std::nullopt, std::nullopt, secure_boot_enabled,
     enabled_message, 3},
    {"volatile MokSBStateRT 1", stored{{1}}, stored{{0}}, stored{{1}, volatile_attributes}, secure_boot_disabled,
     "", 3},
    {"non-volatile MokSBStateRT 1", stored{{1}}, stored{{0}}, stored{{1}, non_volatile_attributes},
     secure_boot_enabled, enabled_message, 3},
    {"volatile MokSBStateRT 2", stored{{1}}, stored{{0}}, stored{{2}, volatile_attributes}, secure_boot_enabled,
     enabled_message, 3},
    {"volatile MokSBStateRT of two bytes", stored{{1}}, stored{{0}}, stored{{1, 0}, volatile_attributes},
     secure_boot_enabled, enabled_message, 3},
};

class SecureBoot : public ::testing::Test {
 protected:
  // The quiet test changes message_threshold and does not put it back, so the stub's globals are
  // reset on both sides of each test.
  void SetUp() override { reset_stub_state(); }
  void TearDown() override { reset_stub_state(); }
};

TEST_F(SecureBoot, EachRowOfVariablesGivesItsState) {
  for (const auto &c : cases) {
    // A new firmware for each row keeps variables, console text and call counts from carrying over
    // into the next.
    fake_firmware fw;
    fw.expect(service::get_variable);
    if (c.secure_boot) fw.set_variable(u"SecureBoot", global_guid, c.secure_boot->data, c.secure_boot->attributes);
    if (c.setup_mode) fw.set_variable(u"SetupMode", global_guid, c.setup_mode->data, c.setup_mode->attributes);
    if (c.mok_state) fw.set_variable(u"MokSBStateRT", mok_guid, c.mok_state->data, c.mok_state->attributes);
    EXPECT_EQ(query_secure_boot_state(), c.expected) << c.name;
    EXPECT_EQ(fw.console(), c.message) << c.name;
    EXPECT_EQ(fw.call_count(service::get_variable), c.variables_read) << c.name;
    EXPECT_TRUE(fw.live_pool().empty()) << c.name;
    // Every read asks for exactly one byte.
    for (const auto &call : fw.log) {
      if (call.which == service::get_variable) EXPECT_EQ(call.argument, 1u) << c.name;
    }
  }
}

TEST_F(SecureBoot, AnUnreadableSecureBootIsUndeterminedAndAnUnreadableSetupModeCountsAsZero) {
  {
    fake_firmware fw;
    fw.expect(service::get_variable);
    fw.set_variable(u"SecureBoot", global_guid, {0});
    // The stored 0 would by itself give disabled with no message, so an undetermined result can
    // come only from the failed call.
    fw.fail_call(service::get_variable, 1, EFI_UNSUPPORTED);
    EXPECT_EQ(query_secure_boot_state(), secure_boot_undetermined);
    EXPECT_EQ(fw.console(), undetermined_message);
  }
  {
    fake_firmware fw;
    fw.expect(service::get_variable);
    fw.set_variable(u"SecureBoot", global_guid, {1});
    fw.set_variable(u"SetupMode", global_guid, {1});
    fw.fail_call(service::get_variable, 2, EFI_UNSUPPORTED);  // SetupMode's 1 is never seen
    EXPECT_EQ(query_secure_boot_state(), secure_boot_enabled);
    EXPECT_EQ(fw.console(), enabled_message);
  }
  {
    fake_firmware fw;
    fw.expect(service::get_variable);
    fw.set_variable(u"SecureBoot", global_guid, {1});
    fw.set_variable(u"MokSBStateRT", mok_guid, {1}, volatile_attributes);
    // SetupMode is absent here, but its lookup is still call 2, which makes MokSBStateRT call 3.
    // Had that read worked, the volatile 1 would have given disabled.
    fw.fail_call(service::get_variable, 3, EFI_UNSUPPORTED);
    EXPECT_EQ(query_secure_boot_state(), secure_boot_enabled);
  }
}

TEST_F(SecureBoot, QuietHidesTheInformationButNotTheError) {
  fake_firmware fw;
  fw.expect(service::get_variable);
  fw.set_variable(u"SecureBoot", global_guid, {1});
  message_threshold = message_threshold_quiet;
  EXPECT_EQ(query_secure_boot_state(), secure_boot_enabled);
  EXPECT_EQ(fw.console(), "");
  // Two bytes where one is expected make the second query an error. The console was empty until
  // now, so the comparison below sees the error text and nothing from the first query.
  fw.set_variable(u"SecureBoot", global_guid, {1, 1});
  EXPECT_EQ(query_secure_boot_state(), secure_boot_undetermined);
  EXPECT_EQ(fw.console(), undetermined_message);
}

}  // namespace
