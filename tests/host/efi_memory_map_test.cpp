// Memory-map snapshots, the virtual-map buffer and the exit from boot
// services against the strict fake firmware: what stays held after each
// failure, the one retry on a stale key, and that nothing calls the firmware
// between the last map fetch and ExitBootServices.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "console/console.h"
#include "fake_firmware.h"
#include "firmware/firmware.h"
#include "memory/memory_map.h"
#include "stub_state.h"

namespace {

// Not the expected answer of any row that fails by itself here, so a row that expects it shows the
// firmware's own status handed back unchanged and not turned into EFI_LOAD_ERROR.
constexpr EFI_STATUS device_error = efi_error_bit | 7;

// The state under test lives in globals such as exit_boot_services_called, which outlive a test.
// Resetting on both sides keeps a test from seeing leftovers and from leaving some behind.
class MemoryMap : public ::testing::Test {
 protected:
  void SetUp() override { reset_stub_state(); }
  void TearDown() override { reset_stub_state(); }
};

// The 3 in the tests' size sums is this number of descriptors, so adding one here changes those
// sums. The order counts too: the runtime entry at 0x50000000 must stay second, because a test
// reads it back at offset 48.
void add_some_memory(fake_firmware &fw) {
  fw.add_descriptor(EfiConventionalMemory, 0x40000000, 0x10000);
  fw.add_descriptor(EfiRuntimeServicesCode, 0x50000000, 0x10, EFI_MEMORY_RUNTIME);
  fw.add_descriptor(EfiBootServicesData, 0x60000000, 0x100);
}

// --- snapshot_memory_map ---------------------------------------------------

TEST_F(MemoryMap, PrivateSnapshotIsLoaderDataAndTouchesNoTable) {
  fake_firmware fw;
  // No table service is listed, so a private snapshot that tried to publish its record would fail
  // on the unexpected call.
  fw.expect({service::get_memory_map, service::allocate_pool, service::free_pool});
  add_some_memory(fw);
  boot_memory_map *record = nullptr;
  ASSERT_EQ(snapshot_memory_map(&record, false), EFI_SUCCESS);
  ASSERT_NE(fw.pool_block_at(record), nullptr);
  EXPECT_EQ(fw.pool_block_at(record)->type, EfiLoaderData);
  // A 24-byte header, 3 * 48 = 144 bytes for the map as probed and 32 * 48 = 1536 bytes to spare,
  // 1704 in all. The capacity checked next is the same sum without the header, 1680.
  EXPECT_EQ(fw.pool_block_at(record)->size, 24u + 3 * 48 + 32 * 48);
  EXPECT_EQ(record->capacity, 3u * 48 + 32 * 48);
  EXPECT_EQ(record->memory_map_size, 3u * 48);
  EXPECT_EQ(record->descriptor_size, 48u);
  EXPECT_EQ(record->descriptor_version, 1u);
  EXPECT_EQ(record->memory_map_key, fw.map_key);
  EFI_MEMORY_DESCRIPTOR second;
  // Descriptors lie 48 bytes apart, as the firmware says, although the structure itself has only
  // 40 bytes. Indexing the bytes as an array of EFI_MEMORY_DESCRIPTOR would land at offset 40,
  // inside the first entry.
  memcpy(&second, record->descriptors + 48, sizeof second);
  EXPECT_EQ(second.PhysicalStart, 0x50000000u);
  EXPECT_TRUE(fw.config_tables.empty());
}

TEST_F(MemoryMap, PublishedSnapshotIsInstalledBeforeTheFetch) {
  fake_firmware fw;
  fw.expect_memory_services();
  add_some_memory(fw);
  boot_memory_map *record = nullptr;
  ASSERT_EQ(snapshot_memory_map(&record, true), EFI_SUCCESS);
  EXPECT_EQ(fw.pool_block_at(record)->type, EfiACPIReclaimMemory);
  EXPECT_EQ(fw.table(boot_memory_map_table_guid), record);
  // The whole log is compared, so an additional call fails as well as a wrong order. Installing
  // the table is itself a firmware call that may change the map, so it has to come before the
  // fetch whose key will be used.
  std::vector<service> order;
  for (const auto &c : fw.log) order.push_back(c.which);
  EXPECT_EQ(order, (std::vector<service>{service::get_memory_map, service::allocate_pool,
                                         service::install_configuration_table, service::get_memory_map}));
}

// Exactly 32 descriptors more than the probe reported still fit.
TEST_F(MemoryMap, SnapshotHasRoomForThirtyTwoMoreDescriptors) {
  fake_firmware fw;
  fw.expect({service::get_memory_map, service::allocate_pool});
  add_some_memory(fw);
  // The probe still reports 3 descriptors, then the fetch finds 35: 35 * 48 = 1680 bytes, exactly
  // the capacity. The failure rows use 33 for the first growth that no longer fits.
  fw.map_growth_after_probe = 32;
  boot_memory_map *record = nullptr;
  ASSERT_EQ(snapshot_memory_map(&record, false), EFI_SUCCESS);
  EXPECT_EQ(record->memory_map_size, record->capacity);
}

// One way for the snapshot to fail: arrange sets up the fake after the usual descriptors are
// added, and status is what the caller must get back.
struct snapshot_failure {
  const char *name;
  bool publish;
  std::function<void(fake_firmware &)> arrange;
  EFI_STATUS status;
};

class SnapshotFails : public MemoryMap, public ::testing::WithParamInterface<snapshot_failure> {};

// The marker 0x1234 shows that the caller's pointer is written only on success. For the published
// rows the empty table list also shows that a record already installed was withdrawn before it was
// freed.
TEST_P(SnapshotFails, LeavesNothingHeld) {
  const snapshot_failure &c = GetParam();
  fake_firmware fw;
  fw.expect_memory_services();
  add_some_memory(fw);
  c.arrange(fw);
  boot_memory_map *record = reinterpret_cast<boot_memory_map *>(0x1234);
  EXPECT_EQ(snapshot_memory_map(&record, c.publish), c.status);
  EXPECT_EQ(record, reinterpret_cast<boot_memory_map *>(0x1234));
  EXPECT_TRUE(fw.live_pool().empty());
  EXPECT_TRUE(fw.config_tables.empty());
  EXPECT_EQ(fw.console(), "") << "the map's operations print nothing";
}

// Eight failures, each run privately and published, and one that needs the installation, which
// gives 17 rows. Calls are counted from 1, so get_memory_map call 1 is the probe and call 2 the
// fetch.
std::vector<snapshot_failure> snapshot_failures() {
  std::vector<snapshot_failure> rows;
  for (const bool publish : {false, true}) {
    // The probe asks for the size and should be told that its buffer is too small. Success at that
    // point says nothing about the size needed, so it must end in an error and not be passed on as
    // EFI_SUCCESS.
    rows.push_back({"probe_answers_success", publish,
                    [](fake_firmware &fw) { fw.fail_call(service::get_memory_map, 1, EFI_SUCCESS); },
                    EFI_LOAD_ERROR});
    rows.push_back({"probe_answers_invalid_parameter", publish,
                    [](fake_firmware &fw) { fw.fail_call(service::get_memory_map, 1, EFI_INVALID_PARAMETER); },
                    EFI_LOAD_ERROR});
    rows.push_back({"allocation_fails", publish, [](fake_firmware &fw) { fw.fail_allocation(1); },
                    EFI_OUT_OF_RESOURCES});
    // 3 + 33 = 36 descriptors need 1728 bytes and the record holds 1680. The snapshot gives up
    // with the firmware's status and does not allocate again.
    rows.push_back({"map_outgrew_the_spare_descriptors", publish,
                    [](fake_firmware &fw) { fw.map_growth_after_probe = 33; }, EFI_BUFFER_TOO_SMALL});
    rows.push_back({"fetch_fails", publish,
                    [](fake_firmware &fw) { fw.fail_call(service::get_memory_map, 2, device_error); },
                    device_error});
    // A step of zero would keep a walk over the map on its first descriptor for ever, so the size
    // has to be refused before anyone uses it.
    rows.push_back({"descriptor_size_zero", publish, [](fake_firmware &fw) { fw.descriptor_size = 0; },
                    EFI_LOAD_ERROR});
    // 32 bytes are fewer than the 40 of the structure, so reading one entry would run into the
    // next, or past the end at the last one.
    rows.push_back({"descriptor_size_below_a_descriptor", publish,
                    [](fake_firmware &fw) { fw.descriptor_size = 32; }, EFI_LOAD_ERROR});
    // Walking the size it claims would read past the record.
    rows.push_back({"fetch_claims_more_than_its_buffer", publish,
                    [](fake_firmware &fw) { fw.size_beyond_buffer[service::get_memory_map] = 1; }, EFI_LOAD_ERROR});
  }
  // Stands outside the loop because a private snapshot does not call this service, so the arranged
  // failure would not happen there. By then the record is allocated and must be given back.
  rows.push_back({"install_fails", true,
                  [](fake_firmware &fw) { fw.fail_call(service::install_configuration_table, 1, EFI_OUT_OF_RESOURCES); },
                  EFI_OUT_OF_RESOURCES});
  return rows;
}

// The loop uses each row name twice, and googletest wants unique test names, hence the suffix
// taken from publish.
INSTANTIATE_TEST_SUITE_P(Rows, SnapshotFails, ::testing::ValuesIn(snapshot_failures()),
                         [](const ::testing::TestParamInfo<snapshot_failure> &i) {
                           return std::string(i.param.name) + (i.param.publish ? "_published" : "_private");
                         });

// --- reserve_virtual_map_buffer ------------------------------------------------

TEST_F(MemoryMap, VirtualMapBufferIsAsLargeAsTheMap) {
  fake_firmware fw;
  // free_pool is left out on purpose: a successful reservation has nothing to give back, so a
  // temporary copy of the map would show up as an unexpected call.
  fw.expect({service::get_memory_map, service::allocate_pool});
  add_some_memory(fw);
  uint8_t *buffer = nullptr;
  uint32_t size = 0, descriptor_size = 0, version = 0;
  ASSERT_EQ(reserve_virtual_map_buffer(&buffer, &size, &descriptor_size, &version), EFI_SUCCESS);
  // Exactly the 144 bytes of the probed map. Unlike the snapshot record, this buffer has neither a
  // header nor spare descriptors.
  EXPECT_EQ(size, 3u * 48);
  EXPECT_EQ(descriptor_size, 48u);
  EXPECT_EQ(version, 1u);
  ASSERT_NE(fw.pool_block_at(buffer), nullptr);
  EXPECT_EQ(fw.pool_block_at(buffer)->type, EfiLoaderData);
  EXPECT_EQ(fw.pool_block_at(buffer)->size, 3u * 48);
}

// Same idea as snapshot_failure, without the publish choice, since this buffer is not installed as
// a table.
struct buffer_failure {
  const char *name;
  std::function<void(fake_firmware &)> arrange;
  EFI_STATUS status;
};

class VirtualMapBufferFails : public MemoryMap, public ::testing::WithParamInterface<buffer_failure> {};

// With free_pool not expected, a descriptor size refused after the allocation would fail either
// way, by a leaked block or by the unexpected call. So that check has to come before the
// allocation.
TEST_P(VirtualMapBufferFails, LeavesNothingHeld) {
  fake_firmware fw;
  fw.expect({service::get_memory_map, service::allocate_pool});
  add_some_memory(fw);
  GetParam().arrange(fw);
  uint8_t *buffer = reinterpret_cast<uint8_t *>(0x1234);
  uint32_t size = 0, descriptor_size = 0, version = 0;
  EXPECT_EQ(reserve_virtual_map_buffer(&buffer, &size, &descriptor_size, &version), GetParam().status);
  EXPECT_EQ(buffer, reinterpret_cast<uint8_t *>(0x1234));
  EXPECT_TRUE(fw.live_pool().empty());
}

// The last row uses 39, one byte short of the 40-byte descriptor, to pin the limit itself and not
// just some small value.
INSTANTIATE_TEST_SUITE_P(
    Rows, VirtualMapBufferFails,
    ::testing::Values(
        buffer_failure{"probe_answers_success",
                       [](fake_firmware &fw) { fw.fail_call(service::get_memory_map, 1, EFI_SUCCESS); }, EFI_LOAD_ERROR},
        buffer_failure{"allocation_fails", [](fake_firmware &fw) { fw.fail_allocation(1); }, EFI_OUT_OF_RESOURCES},
        buffer_failure{"descriptor_size_zero", [](fake_firmware &fw) { fw.descriptor_size = 0; }, EFI_LOAD_ERROR},
        buffer_failure{"descriptor_size_39", [](fake_firmware &fw) { fw.descriptor_size = 39; }, EFI_LOAD_ERROR}),
    [](const ::testing::TestParamInfo<buffer_failure> &i) { return std::string(i.param.name); });

// --- leave_boot_services -----------------------------------------------------

// The exit callback as the tests script it, pass by pass.
struct scripted_callback {
  // May be left empty, in which case a pass simply succeeds. The pass number starts at 1.
  std::function<EFI_STATUS(fake_firmware &, boot_memory_map *, uint32_t pass)> body;
  uint32_t passes = 0;
  // The value of exit_boot_services_called at the start of each pass, which tells whether an exit
  // had already been attempted by then.
  std::vector<bool> exit_flag_seen;
  std::vector<boot_memory_map *> records;
};

// run_script gets only the record and the context, so it reaches the current test's script and
// fake through these two pointers. Exit sets them in SetUp, and they are null outside an Exit
// test.
scripted_callback *script = nullptr;
fake_firmware *script_firmware = nullptr;

EFI_STATUS run_script(boot_memory_map *record, exit_boot_context *context) {
  EXPECT_EQ(context->new_tree, reinterpret_cast<void *>(0x7777)) << "the context is passed through";
  // Counted and recorded before the body runs, so a pass whose body fails still shows up in passes
  // and records.
  ++script->passes;
  script->exit_flag_seen.push_back(exit_boot_services_called);
  script->records.push_back(record);
  return script->body ? script->body(*script_firmware, record, script->passes) : EFI_SUCCESS;
}

// Shared ground for the exit tests. googletest builds a new fixture for each test, so the script
// and the firmware log start empty; a test sets script_.body if it needs more than success, then
// calls leave().
class Exit : public MemoryMap {
 protected:
  void SetUp() override {
    MemoryMap::SetUp();
    fw_.expect_memory_services();
    fw_.expect(service::exit_boot_services);
    add_some_memory(fw_);
    script = &script_;
    script_firmware = &fw_;
    // An arbitrary marker that is compared but not dereferenced. run_script checks it on each pass
    // to see that the context arrives as given.
    context_.new_tree = reinterpret_cast<void *>(0x7777);
  }
  // The script and the fake are members of the fixture and die with it, so the global pointers
  // must not outlive the test.
  void TearDown() override {
    script = nullptr;
    script_firmware = nullptr;
    MemoryMap::TearDown();
  }
  EFI_STATUS leave() { return leave_boot_services(reinterpret_cast<EFI_HANDLE>(0x4444), &context_, run_script); }

  // Every ExitBootServices directly follows a map fetch, with that fetch's key.
  void expect_nothing_between_fetch_and_exit() const {
    for (size_t i = 0; i < fw_.log.size(); ++i) {
      if (fw_.log[i].which != service::exit_boot_services) continue;
      // Guards the i - 1 below: an exit as the very first call would otherwise index before the
      // start of the log. The assertion returns from this helper only, and the test body goes on.
      ASSERT_GT(i, 0u);
      EXPECT_EQ(fw_.log[i - 1].which, service::get_memory_map)
          << "call " << i - 1 << " (" << service_name(fw_.log[i - 1].which) << ") came between";
    }
  }

  fake_firmware fw_;
  scripted_callback script_;
  exit_boot_context context_{};
};

TEST_F(Exit, EndsBootServicesWithThePublishedFinalMap) {
  ASSERT_EQ(leave(), EFI_SUCCESS);
  EXPECT_TRUE(fw_.exited);
  EXPECT_EQ(script_.passes, 1u);
  // The flag is still false while the first callback runs. Until then the code may clean up after
  // a failure, afterwards it may not.
  EXPECT_EQ(script_.exit_flag_seen, std::vector<bool>{false});
  boot_memory_map *record = script_.records[0];
  EXPECT_EQ(fw_.table(boot_memory_map_table_guid), record);
  EXPECT_TRUE(fw_.pool_block_at(record)->live);
  EXPECT_EQ(fw_.pool_block_at(record)->type, EfiACPIReclaimMemory);
  // The last call in the log is the exit itself, and its argument is the key it was given, so this
  // ties the exit to the map in the published record.
  EXPECT_EQ(fw_.log.back().argument, record->memory_map_key);
  expect_nothing_between_fetch_and_exit();
}

// Firmware activity between the fetch and the exit (an event that allocated)
// makes the key stale; the map is read again into the same record.
TEST_F(Exit, StaleKeyIsRetriedOnceOnAFreshMap) {
  script_.body = [](fake_firmware &fw, boot_memory_map *record, uint32_t pass) {
    if (pass == 1) {
      // The record already holds the key of the fetch just made, so this change makes the coming
      // exit fail with a stale key. The second pass leaves the key alone and the retry succeeds.
      fw.bump_key();
      record->memory_map_size = 0;  // the retry must set it back to the capacity
    }
    return EFI_SUCCESS;
  };
  ASSERT_EQ(leave(), EFI_SUCCESS);
  EXPECT_TRUE(fw_.exited);
  EXPECT_EQ(fw_.call_count(service::exit_boot_services), 2u);
  EXPECT_EQ(script_.passes, 2u);
  EXPECT_EQ(script_.exit_flag_seen, (std::vector<bool>{false, true}));
  EXPECT_EQ(script_.records[0], script_.records[1]);
  EXPECT_EQ(script_.records[1]->memory_map_key, fw_.map_key);
  // Had the retry passed on the zero written by the first pass, the firmware would have found the
  // buffer too small. A full 144 bytes show that the size was set back before the fetch.
  EXPECT_EQ(script_.records[1]->memory_map_size, 3u * 48);
  // One probe, one fetch and one re-read. The retry needs no second probe, and the single
  // allocation checked next shows that it reuses the record.
  EXPECT_EQ(fw_.call_count(service::get_memory_map), 3u);
  EXPECT_EQ(fw_.call_count(service::allocate_pool), 1u);
  expect_nothing_between_fetch_and_exit();
}

TEST_F(Exit, SecondStaleKeyIsReturnedWithoutAThirdAttempt) {
  // Makes the key stale on both passes, so the retry meets the same answer as the first attempt
  // and that answer becomes the result.
  script_.body = [](fake_firmware &fw, boot_memory_map *, uint32_t) {
    fw.bump_key();
    return EFI_SUCCESS;
  };
  EXPECT_EQ(leave(), EFI_INVALID_PARAMETER);
  EXPECT_FALSE(fw_.exited);
  EXPECT_EQ(fw_.call_count(service::exit_boot_services), 2u);
  EXPECT_EQ(script_.passes, 2u);
  // The record stays allocated and installed: nothing else may be called.
  EXPECT_TRUE(fw_.pool_block_at(script_.records[0])->live);
  EXPECT_EQ(fw_.table(boot_memory_map_table_guid), script_.records[0]);
  EXPECT_TRUE(exit_boot_services_called);
  expect_nothing_between_fetch_and_exit();
}

// No exit has been attempted yet, so pool and table services may still be used, and this failure
// cleans up completely. The same failure on the second pass must leave the record in place.
TEST_F(Exit, CallbackFailingOnTheFirstPassWithdrawsAndFrees) {
  script_.body = [](fake_firmware &, boot_memory_map *, uint32_t) { return EFI_BUFFER_TOO_SMALL; };
  EXPECT_EQ(leave(), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(fw_.call_count(service::exit_boot_services), 0u);
  EXPECT_FALSE(exit_boot_services_called);
  EXPECT_TRUE(fw_.live_pool().empty());
  EXPECT_TRUE(fw_.config_tables.empty());
}

// The callback needs a finished record, so without one it is not run at all.
TEST_F(Exit, SnapshotFailureLeavesNothing) {
  fw_.fail_allocation(1);
  EXPECT_EQ(leave(), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(script_.passes, 0u);
  EXPECT_EQ(fw_.call_count(service::exit_boot_services), 0u);
  EXPECT_TRUE(fw_.live_pool().empty());
  EXPECT_TRUE(fw_.config_tables.empty());
}

// After the first ExitBootServices nothing is freed or withdrawn, and no
// service but the memory services is called (the fake fails the test on any
// other, console output included: the callback prints to prove it stays
// silent).
struct after_exit_failure {
  const char *name;
  // May be empty, as may callback, for rows that need only one of them. An empty callback counts
  // as success.
  std::function<void(fake_firmware &)> arrange;
  std::function<EFI_STATUS(fake_firmware &, boot_memory_map *, uint32_t)> callback;
  EFI_STATUS status;
  // How many ExitBootServices calls the row must show. It can be lower than passes, when the
  // second callback fails before the second exit.
  uint32_t exits;
  uint32_t passes;
};

class ExitFailsAfterTheFirstAttempt : public Exit, public ::testing::WithParamInterface<after_exit_failure> {};

TEST_P(ExitFailsAfterTheFirstAttempt, KeepsTheRecordInstalled) {
  const after_exit_failure &c = GetParam();
  if (c.arrange) c.arrange(fw_);
  script_.body = [&c](fake_firmware &fw, boot_memory_map *record, uint32_t pass) {
    // Prints before the row's own callback runs, so the rows in which the second pass fails test
    // the silence too.
    if (pass > 1) print_leveled_message(MESSAGE_LEVEL_ERROR "ERROR: must not reach the console\n");
    return c.callback ? c.callback(fw, record, pass) : EFI_SUCCESS;
  };
  EXPECT_EQ(leave(), c.status);
  EXPECT_FALSE(fw_.exited);
  EXPECT_EQ(fw_.call_count(service::exit_boot_services), c.exits);
  EXPECT_EQ(script_.passes, c.passes);
  ASSERT_FALSE(script_.records.empty());
  EXPECT_EQ(fw_.live_pool().size(), 1u);
  EXPECT_TRUE(fw_.pool_block_at(script_.records[0])->live);
  EXPECT_EQ(fw_.table(boot_memory_map_table_guid), script_.records[0]);
  EXPECT_EQ(fw_.call_count(service::free_pool), 0u);
  // Withdrawing a table goes through the same service as installing it, so a count of 1 means that
  // nothing was withdrawn.
  EXPECT_EQ(fw_.call_count(service::install_configuration_table), 1u);
  EXPECT_EQ(fw_.call_count(service::output_string), 0u);
  expect_nothing_between_fetch_and_exit();
}

// Takes a row past the first exit into the retry, where its arranged failure is waiting.
EFI_STATUS stale_on_first_pass(fake_firmware &fw, boot_memory_map *, uint32_t pass) {
  if (pass == 1) fw.bump_key();
  return EFI_SUCCESS;
}

// Only a stale key earns a retry, so any other answer to the first exit ends at 1 exit and 1 pass.
// In the re-read rows the third get_memory_map fails, after the first exit but before the second
// callback, which also leaves 1 and 1.
INSTANTIATE_TEST_SUITE_P(
    Rows, ExitFailsAfterTheFirstAttempt,
    ::testing::Values(
        after_exit_failure{"exit_answers_another_status",
                           [](fake_firmware &fw) { fw.fail_call(service::exit_boot_services, 1, EFI_OUT_OF_RESOURCES); },
                           nullptr, EFI_OUT_OF_RESOURCES, 1, 1},
        after_exit_failure{"re_read_fails",
                           [](fake_firmware &fw) { fw.fail_call(service::get_memory_map, 3, device_error); },
                           stale_on_first_pass, device_error, 1, 1},
        after_exit_failure{"re_read_outgrows_the_record",
                           nullptr,
                           [](fake_firmware &fw, boot_memory_map *, uint32_t pass) {
                             if (pass == 1) {
                               // 3 + 33 = 36 descriptors take 1728 bytes, more than the record's
                               // 1680. They are added after the first fetch, so only the re-read
                               // meets the larger map, and it cannot allocate a bigger record any
                               // more.
                               for (int i = 0; i < 33; ++i) fw.add_descriptor(EfiReservedMemoryType, 0xE0000000u + i * 4096u, 1);
                               fw.bump_key();
                             }
                             return EFI_SUCCESS;
                           },
                           EFI_BUFFER_TOO_SMALL, 1, 1},
        after_exit_failure{"re_read_claims_more_than_the_record",
                           nullptr,
                           [](fake_firmware &fw, boot_memory_map *, uint32_t pass) {
                             if (pass == 1) {
                               // The re-read will report one descriptor more than its buffer could
                               // hold while answering success. Setting this during the first pass
                               // leaves the probe and the first fetch as they were.
                               fw.size_beyond_buffer[service::get_memory_map] = 48;
                               fw.bump_key();
                             }
                             return EFI_SUCCESS;
                           },
                           EFI_LOAD_ERROR, 1, 1},
        after_exit_failure{"second_callback_fails", nullptr,
                           [](fake_firmware &fw, boot_memory_map *, uint32_t pass) {
                             if (pass == 1) fw.bump_key();
                             // The retry has re-read the map by now, but a failing callback must
                             // stop it short of the second exit: 2 passes, 1 exit.
                             return pass == 1 ? EFI_SUCCESS : EFI_BUFFER_TOO_SMALL;
                           },
                           EFI_BUFFER_TOO_SMALL, 1, 2},
        after_exit_failure{"second_exit_answers_another_status",
                           [](fake_firmware &fw) { fw.fail_call(service::exit_boot_services, 2, EFI_OUT_OF_RESOURCES); },
                           stale_on_first_pass, EFI_OUT_OF_RESOURCES, 2, 2}),
    [](const ::testing::TestParamInfo<after_exit_failure> &i) { return std::string(i.param.name); });

}  // namespace
