// Files named on the command line, against the strict fake firmware: which
// names are found in the raw load options, which volume each is read from,
// how the block grows, and what every failure leaves behind.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "console/console.h"
#include "fake_firmware.h"
#include "fake_protocols.h"
#include "files/files.h"
#include "stub_state.h"

namespace {

// The highest 32-bit address. As the default for both limits it makes them equal, and with equal
// limits a block is asked for once, under the hard limit, with no second try.
constexpr uint32_t top = 0xFFFFFFFF;

std::vector<uint8_t> joined(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
  std::vector<uint8_t> v = a;
  v.insert(v.end(), b.begin(), b.end());
  return v;
}

class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    // The text-path interface, once found, is kept across calls to the loader. Tests that count
    // lookups therefore rely on starting from the reset state, not from what an earlier test left.
    reset_stub_state();
    arena = fw.add_arena(64 * 4096);
    device = add_volume(fw, volume);
    // The fake is strict, so these are the services the loads here may use; a new firmware call in
    // the loader needs an entry. Tests that build their own firmware leave out locate_device_path,
    // since without a text-path protocol there is no path to resolve.
    fw.expect({service::allocate_pages, service::free_pages, service::handle_protocol,
               service::locate_protocol, service::locate_device_path});
  }
  void TearDown() override { reset_stub_state(); }

  // The length counts bytes, not units: "initrd=" is 7 UTF-16 units, hence 14, and "dtb=" is 4
  // units, hence 8. The outputs land in address and size, which are not reset here, so a test that
  // checks them after a second load must set them itself.
  EFI_STATUS load(const std::u16string &options, const CHAR16 *option = initrd_option, int32_t length = 14,
                  uint32_t soft = top, uint32_t hard = top) {
    image.set_options(options);
    return load_files_named_by_option(&image.protocol, option, length, soft, hard, &address, &size);
  }
  // Looks at the fixture's own firmware and volume. A test with a local firmware, or one that
  // opens files on another volume, has to check those separately.
  void expect_nothing_held() {
    EXPECT_EQ(fw.live_pages(), 0u);
    EXPECT_EQ(volume.open_handles(), 0u);
  }

  fake_firmware fw;
  fake_volume volume;
  EFI_HANDLE device = nullptr;
  fake_image image{nullptr};
  uint64_t arena = 0;
  // Non-zero from the start, so that an output set to 0 can be told from one left alone.
  uint32_t address = 0x1234, size = 0x5678;

  // Called by the tests and not by SetUp, because some need an image whose device has no usable
  // file system. Until it runs, the image is the one built with a null device.
  void SetUpImage() { image.protocol.DeviceHandle = device; }
};

#define USE_IMAGE_VOLUME() SetUpImage()

// --- finding the names ---------------------------------------------------

TEST_F(Files, NoOccurrenceMeansNothingToLoad) {
  USE_IMAGE_VOLUME();
  fake_firmware strict;  // no service may be called at all
  // The match is case-sensitive and needs the equals sign. An option that ends the text, as in
  // u"initrd=", counts as no occurrence, whereas one followed by a space is an occurrence with an
  // empty name and fails with EFI_NOT_FOUND.
  const std::u16string cases[] = {u"", u"quiet", u"initrd", u"initrd=", u"INITRD=a", u"dtb=a"};
  for (const auto &options : cases) {
    // Set again for each text because the load before has cleared them. Finding nothing writes
    // zeros to both outputs, unlike a failure on a file, which leaves them as they were.
    address = size = 0x1234;
    EXPECT_EQ(load(options), EFI_NOT_READY);
    EXPECT_EQ(address, 0u);
    EXPECT_EQ(size, 0u);
  }
  EXPECT_EQ(strict.log.size(), 0u);
  EXPECT_EQ(strict.console(), "");
}

TEST_F(Files, ANullOutputIsRefusedBeforeAnythingElse) {
  fake_firmware strict;
  // The options hold a proper name, so the refusal can come only from the null output. The empty
  // log then shows that the check precedes every firmware call.
  image.set_options(u"initrd=a");
  EXPECT_EQ(load_files_named_by_option(&image.protocol, initrd_option, 14, top, top, nullptr, &size),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(load_files_named_by_option(&image.protocol, initrd_option, 14, top, top, &address, nullptr),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(strict.log.size(), 0u);
  EXPECT_EQ(strict.console(), "");
}

struct name_case {
  const char *what;
  std::u16string options;
  // The names in the order they must be opened, one entry per occurrence.
  std::vector<std::u16string> opened;
};

TEST_F(Files, NamesAreCutFromTheRawOptions) {
  USE_IMAGE_VOLUME();
  // A space, a line feed or a NUL ends a name; tabs and quotes do not. In the slash case the three
  // leading separators are dropped and the inner "/" becomes "\", giving dir\sub\a. The search
  // goes on after the whole name, so "initrd=ainitrd=b" yields a single name.
  const name_case cases[] = {
      {"free-standing", u"quiet initrd=a.img x", {u"a.img"}},
      {"inside a longer word", u"myinitrd=a.img", {u"a.img"}},
      {"leading slashes skipped, inner ones turned", u"initrd=/\\/dir/sub\\a", {u"dir\\sub\\a"}},
      {"a tab belongs to the name", u"initrd=a\tb c", {u"a\tb"}},
      {"a quote belongs to the name", u"initrd=\"a\" x", {u"\"a\""}},
      {"ended by a line feed", u"initrd=a\ninitrd=b", {u"a", u"b"}},
      {"ended by a NUL", std::u16string(u"initrd=a") + u'\0' + u"initrd=b", {u"a", u"b"}},
      {"back to back", u"initrd=a initrd=b", {u"a", u"b"}},
      {"the option inside a name starts another", u"initrd=ainitrd=b", {u"ainitrd=b"}},
  };
  for (const auto &c : cases) {
    volume.opened.clear();
    volume.files.clear();
    // Just the expected names exist, 3 bytes each, so a name cut anywhere else is not found and
    // the load fails. Two names must give a size of 6.
    for (const auto &n : c.opened) volume.files[n] = fake_file{test_bytes(3, 1)};
    ASSERT_EQ(load(c.options), EFI_SUCCESS) << c.what;
    EXPECT_EQ(volume.opened, c.opened) << c.what;
    EXPECT_EQ(size, 3 * c.opened.size()) << c.what;
    (void)fw.boot_services.FreePages(address, 1);
  }
}

// An overlong name is not refused: the file opened is the one named by its first 255 units. The
// "x" is the 256th unit, and the search steps over it to find the next option in the middle of a
// word.
TEST_F(Files, ANameIsCutAfter255UnitsAndTheRestIsSearchedAgain) {
  USE_IMAGE_VOLUME();
  const std::u16string long_name(255, u'n');
  volume.files[long_name] = fake_file{test_bytes(5, 1)};
  volume.files[u"b"] = fake_file{test_bytes(5, 2)};
  // The 256th unit onwards stays in the options: "xinitrd=b" names b.
  ASSERT_EQ(load(u"initrd=" + long_name + u"xinitrd=b"), EFI_SUCCESS);
  EXPECT_EQ(volume.opened, (std::vector<std::u16string>{long_name, u"b"}));
  EXPECT_EQ(size, 10u);
}

TEST_F(Files, AnOddTrailingByteIsIgnored) {
  USE_IMAGE_VOLUME();
  volume.files[u"ab"] = fake_file{test_bytes(2, 1)};
  // Set by hand instead of through load(), which would store the full size again. The text is 10
  // units or 20 bytes; with 19 bytes left, 9 whole units remain, "initrd=ab".
  image.set_options(u"initrd=abc");
  image.protocol.LoadOptionsSize -= 1;  // "c" is half there
  ASSERT_EQ(load_files_named_by_option(&image.protocol, initrd_option, 14, top, top, &address, &size),
            EFI_SUCCESS);
  EXPECT_EQ(volume.opened, std::vector<std::u16string>{u"ab"});
}

TEST_F(Files, TheDtbOptionIsSearchedTheSameWay) {
  USE_IMAGE_VOLUME();
  volume.files[u"t.dtb"] = fake_file{test_bytes(40, 1)};
  // There is no file x, so success also shows that names given to the other option are left alone.
  ASSERT_EQ(load(u"initrd=x dtb=t.dtb", dtb_option, 8), EFI_SUCCESS);
  EXPECT_EQ(volume.opened, std::vector<std::u16string>{u"t.dtb"});
  EXPECT_EQ(size, 40u);
}

// --- the block -----------------------------------------------------------

TEST_F(Files, TwoSmallFilesShareOnePage) {
  USE_IMAGE_VOLUME();
  const auto a = test_bytes(100, 1), b = test_bytes(200, 9);
  volume.files[u"a"] = fake_file{a};
  volume.files[u"b"] = fake_file{b};
  ASSERT_EQ(load(u"initrd=a initrd=b"), EFI_SUCCESS);
  EXPECT_EQ(size, 300u);
  // The second file starts right at offset 100: files are joined without padding or alignment.
  EXPECT_EQ(bytes_at(address, 300), joined(a, b));
  // 100 bytes take one page and the total of 300 still fits in it, so the second file needs no new
  // block.
  ASSERT_EQ(fw.page_allocations.size(), 1u);
  EXPECT_EQ(fw.page_allocations[0].pages, 1u);
  EXPECT_EQ(fw.live_pages(), 1u);
  EXPECT_TRUE(fw.page_frees.empty());
  EXPECT_EQ(volume.open_handles(), 0u);
  EXPECT_EQ(volume.volume_opens, 2u);  // each file opens its volume anew
  EXPECT_EQ(fw.console(), "");
}

TEST_F(Files, AFileThatCrossesAPageMovesTheBlock) {
  USE_IMAGE_VOLUME();
  // 4096 bytes fill the first page exactly, so a single further byte forces a new block of two
  // pages. The first file's bytes have to be carried over before the old page is freed.
  const auto a = test_bytes(4096, 1), b = test_bytes(1, 5);
  volume.files[u"a"] = fake_file{a};
  volume.files[u"b"] = fake_file{b};
  ASSERT_EQ(load(u"initrd=a initrd=b"), EFI_SUCCESS);
  EXPECT_EQ(size, 4097u);
  EXPECT_EQ(bytes_at(address, 4097), joined(a, b));
  ASSERT_EQ(fw.page_allocations.size(), 2u);
  EXPECT_EQ(fw.page_allocations[1].pages, 2u);
  ASSERT_EQ(fw.page_frees.size(), 1u);
  EXPECT_EQ(fw.page_frees[0].pages, 1u);
  EXPECT_EQ(fw.live_pages(), 2u);
  // The address handed out must be that of the new block, not of the freed one.
  EXPECT_TRUE(fw.pages_live_at(address));
}

TEST_F(Files, EmptyFilesTakeNoPages) {
  USE_IMAGE_VOLUME();
  volume.files[u"e"] = fake_file{};
  volume.files[u"a"] = fake_file{test_bytes(10, 1)};
  // Files that are found but hold no bytes end like no occurrence at all: EFI_NOT_READY and zeroed
  // outputs, with no page asked for and no read made.
  EXPECT_EQ(load(u"initrd=e initrd=e"), EFI_NOT_READY);
  EXPECT_EQ(address, 0u);
  EXPECT_EQ(size, 0u);
  EXPECT_TRUE(fw.page_allocations.empty());
  EXPECT_EQ(volume.reads, 0u);
  // The empty files on either side add nothing, so the one allocation is for the 10 bytes of a.
  ASSERT_EQ(load(u"initrd=e initrd=a initrd=e"), EFI_SUCCESS);
  EXPECT_EQ(size, 10u);
  EXPECT_EQ(fw.page_allocations.size(), 1u);
}

TEST_F(Files, AFileReadInPiecesArrivesWhole) {
  USE_IMAGE_VOLUME();
  const auto a = test_bytes(1000, 3);
  volume.files[u"a"] = fake_file{a};
  volume.files[u"a"].read_chunk = 300;
  ASSERT_EQ(load(u"initrd=a"), EFI_SUCCESS);
  EXPECT_EQ(bytes_at(address, 1000), a);
  // 1000 bytes in pieces of 300 take reads of 300, 300, 300 and 100. There is no fifth read to
  // detect the end, because the size is known beforehand.
  EXPECT_EQ(volume.reads, 4u);
}

// Limits are given relative to the fake's memory, which lies wherever the
// host put it: soft is the last byte of the arena, hard the top of the space.
enum class limit { soft, hard, low };

struct limit_case {
  const char *what;
  limit soft, hard;
  // May be shorter than the list of limits: calls without an entry are left to the fake's own
  // memory.
  std::vector<EFI_STATUS> answers;  // of the AllocatePages calls, in order (success: granted)
  std::vector<limit> limits;        // what each call was given
  EFI_STATUS result;
};

TEST_F(Files, TheSoftLimitIsAPreference) {
  USE_IMAGE_VOLUME();
  // Only EFI_OUT_OF_RESOURCES under a soft limit that lies below the hard one leads to a second
  // try. In the last case no answer is forced: the first call fails because the arena lies wholly
  // above the limit, and the second succeeds.
  const limit_case cases[] = {
      {"soft first", limit::soft, limit::hard, {EFI_SUCCESS}, {limit::soft}, EFI_SUCCESS},
      {"hard after running out below soft", limit::soft, limit::hard, {EFI_OUT_OF_RESOURCES, EFI_SUCCESS},
       {limit::soft, limit::hard}, EFI_SUCCESS},
      {"any other refusal is final", limit::soft, limit::hard, {EFI_NOT_FOUND}, {limit::soft}, EFI_NOT_FOUND},
      {"equal limits: only the hard one", limit::hard, limit::hard, {EFI_OUT_OF_RESOURCES}, {limit::hard},
       EFI_OUT_OF_RESOURCES},
      {"soft above hard: only the hard one", limit::hard, limit::soft, {EFI_SUCCESS}, {limit::soft}, EFI_SUCCESS},
      {"nothing below the soft one", limit::low, limit::hard, {}, {limit::low, limit::hard}, EFI_SUCCESS},
  };
  volume.files[u"a"] = fake_file{test_bytes(10, 1)};
  for (const auto &c : cases) {
    // The loader talks to the firmware built last, so from here on calls reach f and not the
    // fixture's fw. Each case thus starts with empty records and a fresh arena.
    fake_firmware f;
    const uint64_t base = f.add_arena(4 * 4096);
    // With a base of 0x10000, soft is 0x13FFF, the last byte of the four pages, and low is 0xFFFF,
    // just under them. Limits are 32-bit, so the casts keep the value only for an arena below 4
    // GiB.
    auto value = [&](limit l) -> uint32_t {
      return l == limit::soft ? static_cast<uint32_t>(base + 4 * 4096 - 1)
                              : l == limit::low ? static_cast<uint32_t>(base - 1) : top;
    };
    f.expect({service::allocate_pages, service::free_pages, service::handle_protocol, service::locate_protocol});
    // The handle must come from this pass's firmware; the one from the pass before belongs to a
    // firmware that is gone.
    image.protocol.DeviceHandle = add_volume(f, volume);
    for (size_t i = 0; i < c.answers.size(); ++i) {
      // Calls are counted from 1, hence i + 1.
      if (c.answers[i] != EFI_SUCCESS) f.fail_call(service::allocate_pages, static_cast<uint32_t>(i + 1), c.answers[i]);
    }
    EXPECT_EQ(load(u"initrd=a", initrd_option, 14, value(c.soft), value(c.hard)), c.result) << c.what;
    ASSERT_EQ(f.page_allocations.size(), c.limits.size()) << c.what;
    for (size_t i = 0; i < c.limits.size(); ++i) {
      // The recorded address is the limit the caller passed in, not the place where the pages were
      // granted.
      EXPECT_EQ(f.page_allocations[i].address, value(c.limits[i])) << c.what;
    }
    if (c.result != EFI_SUCCESS) {
      EXPECT_EQ(f.console(), "EFI stub: ERROR: Failed to allocate memory for files\n") << c.what;
      EXPECT_EQ(f.live_pages(), 0u) << c.what;
    } else {
      EXPECT_EQ(f.live_pages(), 1u) << c.what;
      EXPECT_GE(address, base) << c.what;
    }
  }
}

// --- failures ------------------------------------------------------------

struct failure_case {
  const char *what;
  void (*arrange)(fake_volume &second);  // spoils the second file
  // A status from the firmware is passed on unchanged, as for info and read. Where the firmware
  // reports success but the result is unusable, the loader supplies its own, such as
  // EFI_LOAD_ERROR for a read of nothing.
  EFI_STATUS status;
  const char *message;
};

TEST_F(Files, AFailureOnALaterFileGivesBackTheBlockAndKeepsTheOutputs) {
  // The last three sizes aim at 32-bit arithmetic. 0x100000010 cut to 32 bits would look like 16
  // bytes. 100 + 0xFFFFFFF0 is 0x100000054, past 32 bits. 100 + 0xFFFFF000 - 99 is 0xFFFFF001,
  // which fits, but rounded up to whole pages it becomes 0x100000000.
  const failure_case cases[] = {
      {"missing", [](fake_volume &v) { v.files.erase(u"b"); }, EFI_NOT_FOUND,
       "EFI stub: ERROR: Failed to open file: b\n"},
      {"info", [](fake_volume &v) { v.files[u"b"].info_status = EFI_OUT_OF_RESOURCES; }, EFI_OUT_OF_RESOURCES,
       "EFI stub: ERROR: Failed to get file info\n"},
      {"read", [](fake_volume &v) { v.files[u"b"].read_status = EFI_NOT_READY; }, EFI_NOT_READY,
       "EFI stub: ERROR: Failed to read file\n"},
      {"read of nothing", [](fake_volume &v) { v.files[u"b"].read_nothing = true; }, EFI_LOAD_ERROR,
       "EFI stub: ERROR: Failed to read file\n"},
      {"read of more than asked", [](fake_volume &v) { v.files[u"b"].read_claims_more = true; }, EFI_LOAD_ERROR,
       "EFI stub: ERROR: Failed to read file\n"},
      {"a directory", [](fake_volume &v) { v.files[u"b"].directory = true; }, EFI_NOT_FOUND,
       "EFI stub: ERROR: Failed to open file: b\n"},
      {"4 GiB or more", [](fake_volume &v) { v.files[u"b"].reported_size = 0x100000010ull; }, EFI_OUT_OF_RESOURCES,
       "EFI stub: ERROR: Failed to allocate memory for files\n"},
      {"a total past 32 bits", [](fake_volume &v) { v.files[u"b"].reported_size = 0xFFFFFFF0u; },
       EFI_OUT_OF_RESOURCES, "EFI stub: ERROR: Failed to allocate memory for files\n"},
      {"a total whose pages pass 32 bits", [](fake_volume &v) { v.files[u"b"].reported_size = 0xFFFFF000u - 99; },
       EFI_OUT_OF_RESOURCES, "EFI stub: ERROR: Failed to allocate memory for files\n"},
  };
  for (const auto &c : cases) {
    fake_firmware f;
    f.add_arena(8 * 4096);
    f.expect({service::allocate_pages, service::free_pages, service::handle_protocol, service::locate_protocol});
    fake_volume v;
    v.files[u"a"] = fake_file{test_bytes(100, 1)};
    // 5100 bytes in total need two pages, so the second file cannot share the page that already
    // holds the first.
    v.files[u"b"] = fake_file{test_bytes(5000, 2)};
    c.arrange(v);
    image.protocol.DeviceHandle = add_volume(f, v);
    // Any value but 0 will do: it shows that a failure neither fills nor clears the outputs, even
    // though the first file was loaded.
    address = size = 0x1234;
    EXPECT_EQ(load(u"initrd=a initrd=b"), c.status) << c.what;
    EXPECT_EQ(address, 0x1234u) << c.what;
    EXPECT_EQ(size, 0x1234u) << c.what;
    EXPECT_EQ(f.live_pages(), 0u) << c.what;
    EXPECT_EQ(v.open_handles(), 0u) << c.what;
    EXPECT_EQ(f.console(), c.message) << c.what;
    // The message comes first, then the second file and its root are closed.
    ASSERT_GE(v.handles.size(), 3u) << c.what;
    // Handles 0 and 1 are the root and file of the first name. Index 2 is the second root, and
    // index 3 the second file where it could be opened; a missing file leaves just three handles.
    for (size_t i = 2; i < v.handles.size(); ++i) {
      EXPECT_EQ(v.handles[i]->console_at_close, c.message) << c.what << ", handle " << i;
    }
  }
}

TEST_F(Files, ADirectoryIsReportedByTheNameItWasOpenedBy) {
  USE_IMAGE_VOLUME();
  // GetInfo writes only "boot" over the name area.
  volume.files[u"efi\\boot"] = fake_file{};
  volume.files[u"efi\\boot"].directory = true;
  // A directory can be opened like a file and is recognised by its info, yet it is reported as a
  // failed open. The message must show the whole path as opened, so it cannot take the name from
  // the info.
  EXPECT_EQ(load(u"initrd=/efi/boot"), EFI_NOT_FOUND);
  EXPECT_EQ(fw.console(), "EFI stub: ERROR: Failed to open file: efi\\boot\n");
  expect_nothing_held();
}

TEST_F(Files, ATotalThatJustFitsIsAskedFor) {
  USE_IMAGE_VOLUME();
  volume.files[u"a"] = fake_file{test_bytes(100, 1)};
  volume.files[u"b"] = fake_file{};
  // 100 + 0xFFFFF000 - 100 is 0xFFFFF000, or 0xFFFFF pages: the largest total whose page-rounded
  // size still fits in 32 bits. One byte more is refused without asking the firmware for a block
  // of that size.
  volume.files[u"b"].reported_size = 0xFFFFF000u - 100;
  EXPECT_EQ(load(u"initrd=a initrd=b"), EFI_OUT_OF_RESOURCES);  // the fake has no such memory
  ASSERT_EQ(fw.page_allocations.size(), 2u);
  EXPECT_EQ(fw.page_allocations[1].pages, 0xFFFFFu);
  EXPECT_EQ(fw.live_pages(), 0u);
}

TEST_F(Files, AnEmptyNameIsNotOpened) {
  USE_IMAGE_VOLUME();
  volume.files[u"a"] = fake_file{test_bytes(10, 1)};
  // The space right after the option ends the name at zero units. This is an error, not a name to
  // skip, so the block already holding a is given back as well.
  EXPECT_EQ(load(u"initrd=a initrd= quiet"), EFI_NOT_FOUND);
  EXPECT_EQ(volume.opened, std::vector<std::u16string>{u"a"});
  EXPECT_EQ(fw.console(), "EFI stub: ERROR: Failed to open file: \n");
  expect_nothing_held();
  // Only slashes make an empty name too.
  EXPECT_EQ(load(u"initrd=//"), EFI_NOT_FOUND);
  expect_nothing_held();
}

TEST_F(Files, TheImagesVolumeMustBeThere) {
  // No file system on the image's device.
  image.protocol.DeviceHandle = fw.add_handle();
  EXPECT_EQ(load(u"initrd=a"), EFI_UNSUPPORTED);
  EXPECT_EQ(fw.console(), "EFI stub: ERROR: Failed to handle fs_proto\n");
  // One whose file-system interface comes back NULL has none either.
  fw.add_protocol(image.protocol.DeviceHandle, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, nullptr);
  // The console text is drawn from the recorded calls. Without clearing them, the message of the
  // previous load would stand before the new one and the comparison would fail.
  fw.calls.clear();
  EXPECT_EQ(load(u"initrd=a"), EFI_UNSUPPORTED);
  EXPECT_EQ(fw.console(), "EFI stub: ERROR: Failed to handle fs_proto\n");
  USE_IMAGE_VOLUME();
  volume.open_volume_status = EFI_OUT_OF_RESOURCES;
  fw.calls.clear();
  EXPECT_EQ(load(u"initrd=a"), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(fw.console(), "EFI stub: ERROR: Failed to open volume\n");
  expect_nothing_held();
  // A volume that opens without a root directory has no file system either.
  volume.open_volume_status = EFI_SUCCESS;
  volume.open_volume_without_root = true;
  fw.calls.clear();
  EXPECT_EQ(load(u"initrd=a"), EFI_UNSUPPORTED);
  EXPECT_EQ(fw.console(), "EFI stub: ERROR: Failed to open volume\n");
  expect_nothing_held();
}

TEST_F(Files, AFailedOpenClosesTheRoot) {
  USE_IMAGE_VOLUME();
  // The file exists, so the failure can come only from the status set on the next line.
  volume.files[u"a"] = fake_file{test_bytes(10, 1)};
  volume.open_status = EFI_OUT_OF_RESOURCES;
  EXPECT_EQ(load(u"initrd=a"), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(fw.console(), "EFI stub: ERROR: Failed to open file: a\n");
  expect_nothing_held();
  // An open that succeeds without handing back a file found none.
  volume.open_status = EFI_SUCCESS;
  volume.open_without_file = true;
  fw.calls.clear();
  EXPECT_EQ(load(u"initrd=a"), EFI_NOT_FOUND);
  EXPECT_EQ(fw.console(), "EFI stub: ERROR: Failed to open file: a\n");
  EXPECT_EQ(volume.open_handles(), 0u);
  expect_nothing_held();
}

// A device-path-from-text protocol found with no interface is absent, and
// is looked for again at the next occurrence.
TEST_F(Files, ATextPathProtocolWithoutAnInterfaceIsAbsent) {
  USE_IMAGE_VOLUME();
  fw.add_protocol(fw.add_handle(), EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL_GUID, nullptr);
  volume.files[u"a"] = fake_file{test_bytes(4, 1)};
  ASSERT_EQ(load(u"initrd=a initrd=a"), EFI_SUCCESS);
  EXPECT_EQ(volume.opened, (std::vector<std::u16string>{u"a", u"a"}));
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(fw.call_count(service::locate_protocol), 2u);
  EXPECT_EQ(device_path_from_text_interface, nullptr);
  EXPECT_EQ(fw.console(), "");
}

// --- the text device path ------------------------------------------------

class TextPaths : public Files {
 protected:
  void SetUp() override {
    Files::SetUp();
    USE_IMAGE_VOLUME();
    // The tests build paths that start with this same vendor node. Locating the device path
    // matches it to the disk's handle and leaves the nodes after it, where the file name is
    // expected.
    disk_path = concat({hardware_vendor_node(0xD1), end_node()});
    add_volume(fw, disk, &disk_path);
    fw.add_protocol(fw.add_handle(), EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL_GUID, &text.protocol);
  }
  fake_volume disk;
  std::vector<uint8_t> disk_path;
  fake_text_paths text;
};

TEST_F(TextPaths, ANameThatIsADevicePathOpensThatVolume) {
  const auto a = test_bytes(20, 1), b = test_bytes(30, 2);
  disk.files[u"\\boot\\a.img"] = fake_file{a};
  volume.files[u"b"] = fake_file{b};
  const std::u16string disk_text = u"VenHw(D1)/\\boot/a.img";
  // The volume and the file name come from these nodes, not from the text, which is merely the key
  // for the conversion. Slashes in the node are turned as well, but the leading one stays:
  // "\boot\a.img", where a plain name would lose it.
  text.paths[disk_text] = concat({hardware_vendor_node(0xD1), file_path_node(u"/boot/a.img"), end_node()});
  ASSERT_EQ(load(u"initrd=" + disk_text + u" initrd=b"), EFI_SUCCESS);
  // Every name is offered to the converter first, as it stands in the options and before its
  // slashes are turned. Only a name that leads to no volume goes on to the image's device.
  EXPECT_EQ(text.converted, (std::vector<std::u16string>{disk_text, u"b"}));
  EXPECT_EQ(disk.opened, std::vector<std::u16string>{u"\\boot\\a.img"});
  EXPECT_EQ(volume.opened, std::vector<std::u16string>{u"b"});  // not a path: the image's volume
  EXPECT_EQ(bytes_at(address, 50), joined(a, b));
  EXPECT_EQ(disk.open_handles() + volume.open_handles(), 0u);
  // The protocol was looked for once, and is kept for later calls.
  EXPECT_EQ(fw.call_count(service::locate_protocol), 1u);
  (void)fw.boot_services.FreePages(address, 1);
  ASSERT_EQ(load(u"initrd=b"), EFI_SUCCESS);
  EXPECT_EQ(fw.call_count(service::locate_protocol), 1u);
}

TEST_F(TextPaths, APathToNoVolumeFallsBackOnTheImagesVolume) {
  volume.files[u"x"] = fake_file{test_bytes(4, 1)};
  // No handle carries node 0xEE. The name opened on the image's volume is then the given "x", not
  // the "y" from the path.
  text.paths[u"x"] = concat({hardware_vendor_node(0xEE), file_path_node(u"y"), end_node()});
  ASSERT_EQ(load(u"initrd=x"), EFI_SUCCESS);
  EXPECT_EQ(volume.opened, std::vector<std::u16string>{u"x"});
  EXPECT_EQ(fw.console(), "");
}

TEST_F(TextPaths, AVolumeWhoseFileSystemComesBackNullFallsBackOnTheImagesVolume) {
  const std::vector<uint8_t> null_path = concat({hardware_vendor_node(0xD2), end_node()});
  const EFI_HANDLE h = fw.add_handle();
  fw.add_protocol(h, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, nullptr);
  fw.add_protocol(h, device_path_protocol_guid, const_cast<uint8_t *>(null_path.data()));
  text.paths[u"p"] = concat({hardware_vendor_node(0xD2), file_path_node(u"f"), end_node()});
  volume.files[u"p"] = fake_file{test_bytes(4, 1)};  // the name as given: the path led nowhere
  ASSERT_EQ(load(u"initrd=p"), EFI_SUCCESS);
  EXPECT_EQ(volume.opened, std::vector<std::u16string>{u"p"});
  EXPECT_EQ(fw.console(), "");
}

TEST_F(TextPaths, AVolumeWithoutAFilePathNodeIsAnError) {
  // After the disk's node comes another vendor node, type 1 and subtype 4, where a file path is
  // required. The volume was found, so this ends the load, although the image's volume does have a
  // file p.
  text.paths[u"p"] = concat({hardware_vendor_node(0xD1), hardware_vendor_node(0x22), end_node()});
  volume.files[u"p"] = fake_file{test_bytes(4, 1)};
  EXPECT_EQ(load(u"initrd=p"), EFI_LOAD_ERROR);
  EXPECT_EQ(fw.console(), "EFI stub: WARNING: Unexpected device path node type: (1, 4)\n");
  EXPECT_TRUE(volume.opened.empty());
  expect_nothing_held();
}

TEST_F(TextPaths, AVolumeThatWillNotOpenFallsBackOnlyWhenAbsentOrUnsupported) {
  text.paths[u"p"] = concat({hardware_vendor_node(0xD1), file_path_node(u"f"), end_node()});
  volume.files[u"f"] = fake_file{test_bytes(4, 1)};  // the name the path left
  disk.open_volume_status = EFI_NOT_FOUND;
  // By the time the disk refuses to open, the name has been replaced by the one in the path, so
  // the image's volume is asked for f and not p. The error message is printed even though the load
  // succeeds.
  ASSERT_EQ(load(u"initrd=p"), EFI_SUCCESS);
  EXPECT_EQ(volume.opened, std::vector<std::u16string>{u"f"});
  EXPECT_EQ(fw.console(), "EFI stub: ERROR: Failed to open volume\n");
  (void)fw.boot_services.FreePages(address, 1);

  // A volume that opens without a root directory is no file system.
  fw.calls.clear();
  disk.open_volume_status = EFI_SUCCESS;
  disk.open_volume_without_root = true;
  ASSERT_EQ(load(u"initrd=p"), EFI_SUCCESS);
  EXPECT_EQ(volume.opened, (std::vector<std::u16string>{u"f", u"f"}));
  EXPECT_EQ(fw.console(), "EFI stub: ERROR: Failed to open volume\n");
  (void)fw.boot_services.FreePages(address, 1);

  fw.calls.clear();
  disk.open_volume_without_root = false;
  disk.open_volume_status = EFI_OUT_OF_RESOURCES;
  // Any status other than absent or unsupported is final. The count of opened files stays at 2
  // from the loads above, so the image's volume was not tried.
  EXPECT_EQ(load(u"initrd=p"), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(fw.console(), "EFI stub: ERROR: Failed to open volume\n");
  EXPECT_EQ(volume.opened.size(), 2u);
  expect_nothing_held();
}

TEST_F(TextPaths, TheFilePathIsCutAt255Units) {
  // Unlike a long name in the options, whose remainder is searched again, the 45 units past the
  // cut are dropped.
  const std::u16string long_path(300, u'q');
  text.paths[u"p"] = concat({hardware_vendor_node(0xD1), file_path_node(long_path), end_node()});
  disk.files[std::u16string(255, u'q')] = fake_file{test_bytes(4, 1)};
  ASSERT_EQ(load(u"initrd=p"), EFI_SUCCESS);
  EXPECT_EQ(disk.opened, std::vector<std::u16string>{std::u16string(255, u'q')});
}

TEST(FilesWithoutTextPaths, EveryOccurrenceAsksForTheProtocolAgain) {
  // This test stands outside the fixture, so it resets the shared state itself, before and after.
  reset_stub_state();
  fake_firmware fw;
  fw.add_arena(4 * 4096);
  fw.expect({service::allocate_pages, service::free_pages, service::handle_protocol, service::locate_protocol});
  fake_volume volume;
  volume.files[u"a"] = fake_file{test_bytes(4, 1)};
  fake_image image(add_volume(fw, volume), u"initrd=a initrd=a");
  uint32_t address = 0, size = 0;
  ASSERT_EQ(load_files_named_by_option(&image.protocol, initrd_option, 14, top, top, &address, &size), EFI_SUCCESS);
  // One lookup for each of the two names: that the protocol is absent is not remembered, while an
  // interface once found is.
  EXPECT_EQ(fw.call_count(service::locate_protocol), 2u);
  EXPECT_EQ(size, 8u);
  reset_stub_state();
}

}  // namespace
