// The initial RAM disk against the strict fake firmware: the firmware's
// load-file-2 provider on the vendor media path first, "initrd=" files only
// when the firmware has none, and what each failure leaves behind.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "console/console.h"
#include "fake_firmware.h"
#include "fake_protocols.h"
#include "firmware/load_file2.h"
#include "firmware/tcg2.h"
#include "initrd/initrd.h"
#include "initrd_record.h"
#include "options/options.h"
#include "stub_state.h"

namespace {

// The last address below 4 GiB. Passed as a limit, it means the test does not care where the RAM
// disk lands.
constexpr uint32_t top = 0xFFFFFFFF;
// Tests compare the whole console text with these strings, so a missing, extra or reordered
// message fails them too.
constexpr char loaded_from_path[] = "EFI stub: Loaded initrd from TAVRO_EFI_INITRD_MEDIA_GUID device path\n";
constexpr char loaded_from_files[] = "EFI stub: Loaded initrd from command line option\n";
constexpr char measured[] = "EFI stub: Measured initrd data into PCR 9\n";

// Each test starts with an empty command line of sources: the volume is attached, but the provider
// and the TPM exist for the firmware only once offer_provider() or offer_tpm() has run.
class Initrd : public ::testing::Test {
 protected:
  // The stub keeps global state, such as noinitrd_flag, so it is reset before and after each test.
  // The expected services are the ones the strict fake lets the code call; a code change that
  // needs another service has to extend this list.
  void SetUp() override {
    reset_stub_state();
    arena = fw.add_arena(32 * 4096);
    // 5000 bytes is no multiple of 4096, so the RAM disk takes two pages. The sizes also tell the
    // sources apart in record()->length: 5000 is the provider, 100 is file a, 50 is file b.
    provider.data = test_bytes(5000, 7);
    image.protocol.DeviceHandle = add_volume(fw, volume);
    volume.files[u"a"] = fake_file{test_bytes(100, 1)};
    volume.files[u"b"] = fake_file{test_bytes(50, 2)};
    volume.files[u"e"] = fake_file{};
    fw.expect({service::allocate_pages, service::free_pages, service::allocate_pool, service::free_pool,
               service::install_configuration_table, service::handle_protocol, service::locate_protocol,
               service::locate_device_path});
  }
  void TearDown() override { reset_stub_state(); }

  void offer_provider() { add_initrd_provider(fw, provider); }
  void offer_tpm() { fw.add_protocol(fw.add_handle(), EFI_TCG2_PROTOCOL_GUID, &tpm.protocol); }
  // The record is found as a configuration table under the same GUID that names the media path;
  // NULL means nothing was published.
  const initrd_record *record() const { return static_cast<const initrd_record *>(fw.table(TAVRO_EFI_INITRD_MEDIA_GUID)); }
  // Varies only the hard limit; the argument before it stays at top. The command line is replaced
  // on each call, so one test can fetch several times.
  EFI_STATUS fetch(const std::u16string &options, uint32_t hard = top, initrd_record **out = nullptr) {
    image.set_options(options);
    return fetch_initial_ramdisk(&image.protocol, top, hard, out);
  }
  // What a failed or empty fetch must leave: no table, pages, pool blocks or open files. It looks
  // at the fixture's own firmware, not at a second one declared inside a test.
  void expect_nothing_held() {
    EXPECT_EQ(record(), nullptr);
    EXPECT_EQ(fw.live_pages(), 0u);
    EXPECT_TRUE(fw.live_pool().empty());
    EXPECT_EQ(volume.open_handles(), 0u);
  }

  fake_firmware fw;
  fake_load_file2 provider;
  fake_tcg2 tpm;
  fake_volume volume;
  fake_image image{nullptr};
  uint64_t arena = 0;
};

// Compares raw bytes, so padding inside the structure would show. The 24 bytes are a 4-byte node
// header, a 16-byte GUID and the 4-byte end node.
TEST(InitrdDevicePath, IsTheVendorMediaNodeAndTheEnd) {
  EXPECT_EQ(std::vector<uint8_t>(reinterpret_cast<const uint8_t *>(&initrd_device_path),
                                 reinterpret_cast<const uint8_t *>(&initrd_device_path) + 24),
            initrd_vendor_path_bytes);
}

TEST_F(Initrd, NoinitrdSwitchesTheStepOff) {
  offer_provider();
  fake_firmware strict;  // not one service may be called
  noinitrd_flag = 1;
  image.set_options(u"initrd=a");
  EXPECT_EQ(fetch_initial_ramdisk(&image.protocol, top, top, nullptr), EFI_SUCCESS);
  EXPECT_TRUE(strict.log.empty());
  EXPECT_EQ(strict.console(), "");
}

TEST_F(Initrd, NeitherSourceMeansNoRecordAndNoMessage) {
  EXPECT_EQ(fetch(u"quiet"), EFI_SUCCESS);
  expect_nothing_held();
  EXPECT_EQ(fw.console(), "");
  EXPECT_EQ(fetch_initial_ramdisk(nullptr, top, top, nullptr), EFI_SUCCESS);  // no image: no files either
  expect_nothing_held();
}

TEST_F(Initrd, TheFirmwaresRamDiskIsLoadedMeasuredAndPublished) {
  offer_provider();
  offer_tpm();
  initrd_record *out = nullptr;
  // The arena's last byte, chosen to differ from top, so that the address check below proves that
  // the allocation request carries the hard limit and not the other one.
  const uint32_t hard = static_cast<uint32_t>(arena + 32 * 4096 - 1);
  ASSERT_EQ(fetch(u"initrd=a", hard, &out), EFI_SUCCESS);
  ASSERT_NE(record(), nullptr);
  EXPECT_EQ(out, record());
  EXPECT_EQ(record()->length, 5000u);
  EXPECT_EQ(bytes_at(record()->start, 5000), provider.data);
  EXPECT_TRUE(fw.pages_live_at(record()->start));
  // 5000 bytes rounded up to whole pages: 2 * 4096 = 8192.
  EXPECT_EQ(fw.live_pages(), 2u);
  ASSERT_EQ(fw.page_allocations.size(), 1u);
  EXPECT_EQ(fw.page_allocations[0].address, hard);
  EXPECT_EQ(fw.pool_block_at(record())->type, EfiLoaderData);
  // Probe, then load, both on the end node that remains of the path.
  ASSERT_EQ(provider.calls.size(), 2u);
  // The probe passes no buffer and size 0 to learn the size; the second call then brings a buffer
  // of exactly the 5000 bytes reported.
  EXPECT_EQ(provider.calls[0].size, 0u);
  EXPECT_FALSE(provider.calls[0].buffer);
  EXPECT_EQ(provider.calls[1].size, 5000u);
  for (const auto &c : provider.calls) {
    EXPECT_EQ(c.path_type, 0x7F);
    EXPECT_EQ(c.boot_policy, 0);
  }
  ASSERT_EQ(tpm.measurements.size(), 1u);
  EXPECT_EQ(tpm.measurements[0].data, record()->start);
  EXPECT_EQ(tpm.measurements[0].length, 5000u);
  EXPECT_EQ(tpm.measurements[0].tag(), 0x8F3B22ECu);
  EXPECT_TRUE(volume.opened.empty());  // "initrd=" is not looked at
  EXPECT_EQ(fw.console(), std::string(loaded_from_path) + measured);
}

TEST_F(Initrd, WithoutATpmTheRamDiskIsLoadedUnmeasured) {
  offer_provider();
  ASSERT_EQ(fetch(u""), EFI_SUCCESS);
  ASSERT_NE(record(), nullptr);
  EXPECT_EQ(fw.console(), loaded_from_path);
}

TEST_F(Initrd, AnEmptyRamDiskIsPublishedUnmeasured) {
  offer_provider();
  offer_tpm();
  // The probe still reports 5000 bytes, but the load delivers none. The published length follows
  // the load, and zero bytes are not measured even with a TPM present.
  provider.loaded_size = 0;
  ASSERT_EQ(fetch(u""), EFI_SUCCESS);
  ASSERT_NE(record(), nullptr);
  EXPECT_EQ(record()->length, 0u);
  EXPECT_TRUE(tpm.measurements.empty());
  EXPECT_EQ(fw.console(), loaded_from_path);
}

struct provider_case {
  const char *what;
  EFI_STATUS probe, load;
  int64_t loaded_size;
};

// Whatever the provider answers wrongly becomes EFI_LOAD_ERROR. This matters most for a probe that
// says EFI_NOT_FOUND: passed on unchanged, that status would mean "no provider" and send the code
// to the files. A good probe answers EFI_BUFFER_TOO_SMALL. The last case claims 5001 bytes, one
// more than the buffer holds.
TEST_F(Initrd, AProviderThatMisbehavesIsAFinalLoadError) {
  const provider_case cases[] = {
      {"probe succeeds", EFI_SUCCESS, EFI_SUCCESS, -1},
      {"probe finds nothing", EFI_NOT_FOUND, EFI_SUCCESS, -1},
      {"probe fails otherwise", EFI_OUT_OF_RESOURCES, EFI_SUCCESS, -1},
      {"load fails", EFI_BUFFER_TOO_SMALL, EFI_NOT_READY, -1},
      {"load claims more than the buffer", EFI_BUFFER_TOO_SMALL, EFI_SUCCESS, 5001},
  };
  offer_provider();
  offer_tpm();
  for (const auto &c : cases) {
    provider.probe_answer = c.probe;
    provider.load_answer = c.load;
    provider.loaded_size = c.loaded_size;
    fw.calls.clear();
    EXPECT_EQ(fetch(u"initrd=a"), EFI_LOAD_ERROR) << c.what;
    // Each read of console() yields only the text since the previous read, which is why every
    // round expects a single message.
    EXPECT_EQ(fw.console(), "EFI stub: ERROR: Failed to load initrd: 0x80000001\n") << c.what;
    EXPECT_TRUE(volume.opened.empty()) << c.what;
    EXPECT_TRUE(tpm.measurements.empty()) << c.what;
    expect_nothing_held();
  }
}

TEST_F(Initrd, NoRoomBelowTheHardLimitFallsBackOnTheFiles) {
  offer_provider();
  // Only the first page allocation fails, so the one for the file still succeeds. EFI_NOT_FOUND is
  // the status that opens the way to the files; the same call failing with EFI_OUT_OF_RESOURCES
  // ends the fetch.
  fw.fail_call(service::allocate_pages, 1, EFI_NOT_FOUND);
  ASSERT_EQ(fetch(u"initrd=a", top), EFI_SUCCESS);
  ASSERT_NE(record(), nullptr);
  EXPECT_EQ(record()->length, 100u);
  EXPECT_EQ(fw.console(), loaded_from_files);
}

// A handle on the RAM disk's path whose load-file-2 interface comes back NULL
// offers nothing: as without a provider, the files are tried.
TEST_F(Initrd, AProviderWithoutAnInterfaceIsNoProvider) {
  const EFI_HANDLE h = fw.add_handle();
  fw.add_protocol(h, device_path_protocol_guid, const_cast<uint8_t *>(initrd_vendor_path_bytes.data()));
  fw.add_protocol(h, EFI_LOAD_FILE2_PROTOCOL_GUID, nullptr);
  ASSERT_EQ(fetch(u"initrd=a"), EFI_SUCCESS);
  ASSERT_NE(record(), nullptr);
  EXPECT_EQ(record()->length, 100u);
  EXPECT_EQ(fw.console(), loaded_from_files);
  EXPECT_EQ(fw.page_allocations.size(), 1u) << "only the file's pages";
}

TEST_F(Initrd, OtherFirmwareRouteFailuresAreFinal) {
  offer_provider();
  fw.fail_call(service::allocate_pages, 1, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(fetch(u"initrd=a"), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(fw.console(), "EFI stub: ERROR: Failed to load initrd: 0x80000009\n");
  EXPECT_TRUE(volume.opened.empty());
  expect_nothing_held();

  // Calls are counted from the start: the first fetch made HandleProtocol's first.
  fw.calls.clear();
  fw.fail_call(service::handle_protocol, 2, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(fetch(u"initrd=a"), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(fw.console(), "EFI stub: ERROR: Failed to load initrd: 0x80000009\n");
  expect_nothing_held();

  // The provider's protocol vanishing between the two lookups is "not found".
  fw.calls.clear();
  // The ordinal runs on across fetches: each of the two before made one HandleProtocol call, so
  // this fetch starts at the third. A fetch added above would shift it.
  fw.fail_call(service::handle_protocol, 3, EFI_NOT_FOUND);
  ASSERT_EQ(fetch(u"initrd=b"), EFI_SUCCESS);
  EXPECT_EQ(record()->length, 50u);
  EXPECT_EQ(fw.console(), loaded_from_files);
}

// The files are joined in command line order without padding, 100 + 50 = 150 bytes. The TPM is
// offered to show that this route leaves it alone.
TEST_F(Initrd, FilesAreConcatenatedAndNotMeasured) {
  offer_tpm();
  ASSERT_EQ(fetch(u"initrd=a initrd=b"), EFI_SUCCESS);
  ASSERT_NE(record(), nullptr);
  EXPECT_EQ(record()->length, 150u);
  std::vector<uint8_t> both = volume.files[u"a"].data;
  both.insert(both.end(), volume.files[u"b"].data.begin(), volume.files[u"b"].data.end());
  EXPECT_EQ(bytes_at(record()->start, 150), both);
  EXPECT_TRUE(tpm.measurements.empty());
  EXPECT_EQ(fw.console(), loaded_from_files);
}

// Unlike an empty RAM disk from the firmware, which is published with length 0, files that add up
// to zero bytes publish no record and print nothing.
TEST_F(Initrd, FilesThatGiveNothingAreNoFailure) {
  EXPECT_EQ(fetch(u"initrd=e"), EFI_SUCCESS);
  expect_nothing_held();
  EXPECT_EQ(fw.console(), "");
  // A device without a file system: the loader's own message, none of ours.
  image.protocol.DeviceHandle = fw.add_handle();
  image.set_options(u"initrd=a");
  EXPECT_EQ(fetch_initial_ramdisk(&image.protocol, top, top, nullptr), EFI_SUCCESS);
  EXPECT_EQ(fw.console(), "EFI stub: ERROR: Failed to handle fs_proto\n");
  expect_nothing_held();
}

// The first file is good, yet one missing file fails the whole fetch and nothing of file a is
// kept. Here EFI_NOT_FOUND is final, as no further source is left to try.
TEST_F(Initrd, AFailedFileIsReportedTwice) {
  EXPECT_EQ(fetch(u"initrd=a initrd=missing"), EFI_NOT_FOUND);
  EXPECT_EQ(fw.console(),
            "EFI stub: ERROR: Failed to open file: missing\n"
            "EFI stub: ERROR: Failed to load initrd: 0x8000000e\n");
  expect_nothing_held();
}

// The "Loaded" message comes out before publishing, so it precedes the error. Neither failure
// falls back on the files, although the second fetch names one.
TEST_F(Initrd, ARecordThatCannotBePublishedTakesTheRamDiskWithIt) {
  offer_provider();
  fw.fail_allocation(2);  // the pages, then the record
  EXPECT_EQ(fetch(u""), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(fw.console(), std::string(loaded_from_path) + "EFI stub: ERROR: Failed to load initrd: 0x80000009\n");
  expect_nothing_held();

  fw.calls.clear();
  fw.fail_call(service::install_configuration_table, 1, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(fetch(u"initrd=a"), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(fw.console(), std::string(loaded_from_path) + "EFI stub: ERROR: Failed to load initrd: 0x80000009\n");
  expect_nothing_held();

  // The same for a RAM disk from files, whose block goes back whole.
  volume.files[u"big"] = fake_file{test_bytes(9000, 4)};
  fake_firmware f;
  f.add_arena(8 * 4096);
  f.expect({service::allocate_pages, service::free_pages, service::allocate_pool, service::free_pool,
            service::install_configuration_table, service::handle_protocol, service::locate_protocol,
            service::locate_device_path});
  // The image must point at a handle of the new firmware, where no provider is offered and the
  // fetch therefore goes to the files.
  image.protocol.DeviceHandle = add_volume(f, volume);
  f.fail_call(service::install_configuration_table, 1, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(fetch(u"initrd=big"), EFI_OUT_OF_RESOURCES);
  // Checked on f directly, because expect_nothing_held() would ask the fixture's firmware.
  EXPECT_EQ(f.live_pages(), 0u);
  EXPECT_TRUE(f.live_pool().empty());
}

}  // namespace
