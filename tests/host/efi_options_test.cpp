// The load options turned into the command line, and the options applied from
// it, against the fake firmware (pool ledger, console).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "console/console.h"
#include "fake_firmware.h"
#include "firmware/tcg2.h"
#include "graphics/graphics.h"
#include "options/options.h"
#include "stub_state.h"

namespace {

// Common ground for both halves of the file. Tests that loop over a table build a fake of their
// own for each row, so that the pool ledger and the console text belong to that row alone.
struct options_fixture : ::testing::Test {
  void SetUp() override {
    reset_stub_state();
    // LocateProtocol: the load options are measured when there is a TPM.
    fw.expect({service::allocate_pool, service::free_pool, service::locate_protocol});
  }
  void TearDown() override { reset_stub_state(); }

  // Runs the conversion on units, of byte_size bytes (default: all units).
  char *convert(const std::u16string &units, uint32_t *size, int64_t byte_size = -1) {
    // Copied into the fixture because the image keeps a bare pointer to the text. It stays valid
    // until the next convert, which lets a test compare the raw bytes afterwards.
    options = units;
    image.LoadOptions = options.empty() ? nullptr : &options[0];
    // LoadOptionsSize counts bytes and each unit has two. An explicit byte_size can therefore end
    // in the middle of a unit.
    image.LoadOptionsSize = byte_size < 0 ? static_cast<uint32_t>(units.size() * 2)
                                          : static_cast<uint32_t>(byte_size);
    return load_options_to_utf8(&image, size);
  }

  fake_firmware fw;
  EFI_LOADED_IMAGE_PROTOCOL image{};
  std::u16string options;
};

std::u16string ascii16(const std::string &text) {
  std::u16string units;
  // Goes through unsigned char because a plain char may be signed, and a byte from 0x80 up would
  // then be widened to 0xFFxx.
  for (const char c : text) units += static_cast<char16_t>(static_cast<unsigned char>(c));
  return units;
}

std::string repeat(const std::string &piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// The number is the length of the text that is kept, without its NUL: 1019 for a cut at index
// 1019, and 0 if there was no place to cut.
std::string too_long(uint32_t kept) {
  return "EFI stub: ERROR: Command line is too long: truncated to " + std::to_string(kept) + " bytes\n";
}

// ---- Conversion ------------------------------------------------------------

struct conversion_case {
  const char *name;
  std::u16string units;
  std::string command_line;  // expected UTF-8, without its NUL
  std::string console;       // expected console text
};

// 204 * 5 = 1020 bytes and 4 more make 1024, one byte over the 1023 that fit beside the NUL.
const std::string words_1024 = repeat("abcd ", 204) + "abcd";  // last space at 1019

// The limit is counted in UTF-8 bytes, not in units, so the rows come in pairs on either side of
// it. 1021 + 2 = 1023 is kept whole, while 2 + 1020 + 2 = 1024 is cut back to the last white space
// outside quotes, and that white space is dropped with the rest.
std::vector<conversion_case> conversion_cases() {
  // Text holding a NUL is built with an explicit length, or the literal would end there. In the
  // U+FFFD rows the letter A is a separate literal because it is a hex digit and would otherwise
  // be read as part of the escape before it.
  return {
      {"plain text is kept", u"quiet efi=debug", "quiet efi=debug", ""},
      {"a NUL unit ends the text", std::u16string(u"quiet\0debug", 11), "quiet", ""},
      {"a line feed ends the text", u"a b\nquiet", "a b", ""},
      {"1023 bytes are kept whole", ascii16(repeat("a", 1023)), repeat("a", 1023), ""},
      {"1023 bytes then a NUL are kept whole", ascii16(repeat("a", 1023)) + u'\0' + u"zz",
       repeat("a", 1023), ""},
      {"1024 bytes of words are cut at the last space", ascii16(words_1024),
       words_1024.substr(0, 1019), too_long(1019)},
      {"a longer text is cut within its first 1024 bytes", ascii16(words_1024 + " more words"),
       words_1024.substr(0, 1019), too_long(1019)},
      {"1024 bytes without white space give nothing", ascii16(repeat("a", 1024)), "", too_long(0)},
      {"a tab is a cut point", ascii16("ab\t" + repeat("c", 1100)), "ab", too_long(2)},
      {"white space inside quotes is no cut point", ascii16("x \"" + repeat("yyyy ", 250) + "\""), "x",
       too_long(1)},
      {"quotes stay in the command line", u"a=\"b c\" d", "a=\"b c\" d", ""},
      {"2-, 3- and 4-byte characters", u"\u00e9\u20ac\U0001F600", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", ""},
      {"a 2-byte character ending at 1023 is kept", ascii16(repeat("a", 1021)) + u"\u00e9",
       repeat("a", 1021) + "\xC3\xA9", ""},
      {"a 2-byte character reaching 1024 cuts", ascii16("a " + repeat("a", 1020)) + u"\u00e9", "a",
       too_long(1)},
      {"a 3-byte character ending at 1023 is kept", ascii16(repeat("a", 1020)) + u"\u20ac",
       repeat("a", 1020) + "\xE2\x82\xAC", ""},
      {"a 3-byte character reaching 1024 cuts", ascii16("a " + repeat("a", 1019)) + u"\u20ac", "a",
       too_long(1)},
      {"a surrogate pair ending at 1023 is kept", ascii16(repeat("a", 1019)) + u"\U0001F600",
       repeat("a", 1019) + "\xF0\x9F\x98\x80", ""},
      {"a surrogate pair reaching 1024 cuts", ascii16("a " + repeat("a", 1018)) + u"\U0001F600", "a",
       too_long(1)},
      {"a high surrogate as the last unit is dropped", u"ab" + std::u16string(1, char16_t{0xD800}), "ab", ""},
      {"a lone high surrogate before a character is U+FFFD", std::u16string(1, char16_t{0xD800}) + u"A",
       "\xEF\xBF\xBD" "A", ""},
      {"a lone low surrogate is U+FFFD", std::u16string(1, char16_t{0xDC00}) + u"A", "\xEF\xBF\xBD" "A", ""},
      {"units from 0x80 up are no white space", ascii16("ab") + char16_t{0x00A0} + ascii16(repeat("c", 1100)),
       "", too_long(0)},
  };
}

TEST_F(options_fixture, LoadOptionsBecomeTheCommandLine) {
  for (const auto &c : conversion_cases()) {
    SCOPED_TRACE(c.name);
    fake_firmware case_fw;
    // free_pool is not expected, so the conversion must find the final length before it allocates,
    // and cannot swap a larger buffer for a smaller one.
    case_fw.expect({service::allocate_pool, service::locate_protocol});
    // A value no row expects, so a size that was not written cannot pass for a correct one.
    uint32_t size = 0xDEAD;
    char *line = convert(c.units, &size);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(std::string(line), c.command_line);
    EXPECT_EQ(size, c.command_line.size() + 1);
    const auto *block = case_fw.pool_block_at(line);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->type, EfiLoaderData);
    // The block is exactly the text and its NUL, also after a cut: 1019 bytes kept give a block of
    // 1020.
    EXPECT_EQ(block->size, c.command_line.size() + 1);
    EXPECT_EQ(case_fw.console(), c.console);
  }
}

TEST_F(options_fixture, OddSizeIgnoresTheLastByte) {
  uint32_t size = 0;
  // 5 bytes hold two whole units and half of the third, so c is lost and the size is 2 + 1.
  char *line = convert(u"abc", &size, 5);
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(std::string(line), "ab");
  EXPECT_EQ(size, 3u);
}

TEST_F(options_fixture, AbsentOptionsGiveAnEmptyLineInOneByte) {
  // With no options pointer the size must not matter: 8 would be four units to read through a null
  // pointer.
  for (const uint32_t byte_size : {0u, 1u, 8u}) {
    SCOPED_TRACE(byte_size);
    image.LoadOptions = nullptr;
    image.LoadOptionsSize = byte_size;
    uint32_t size = 0;
    char *line = load_options_to_utf8(&image, &size);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line[0], '\0');
    EXPECT_EQ(size, 1u);
  }
  // Options that are there but shorter than one unit.
  uint32_t size = 0;
  // Here the pointer is valid but 1 byte holds no whole unit, so the result is the same one-byte
  // empty line.
  char *line = convert(u"q", &size, 1);
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line[0], '\0');
  EXPECT_EQ(size, 1u);
  EXPECT_EQ(fw.console(), "");
}

// The caller learns of the failure from the null result alone: size keeps its old value and
// nothing is printed.
TEST_F(options_fixture, ExhaustedPoolGivesNullSilently) {
  fw.fail_allocation(1);
  uint32_t size = 0xDEAD;
  EXPECT_EQ(convert(u"quiet", &size), nullptr);
  EXPECT_EQ(size, 0xDEADu);
  EXPECT_TRUE(fw.live_pool().empty());
  EXPECT_EQ(fw.console(), "");
}

// A TPM that records what it is asked to measure.
struct measuring_tpm {
  // record_measurement is handed a pointer to this member and casts it to the whole struct, which
  // works only while the member sits at offset 0.
  EFI_TCG2_PROTOCOL protocol{};  // first
  std::vector<std::vector<uint8_t>> data;
  std::vector<uint32_t> tags;
  // What the next measurement returns. A test can change it between two conversions to play a
  // refusal.
  EFI_STATUS answer = EFI_SUCCESS;
};

EFI_STATUS EFIAPI record_measurement(EFI_TCG2_PROTOCOL *self, UINT64, EFI_PHYSICAL_ADDRESS data, UINT64 length,
                                     EFI_TCG2_EVENT *event) {
  auto *tpm = reinterpret_cast<measuring_tpm *>(self);
  const auto *bytes = reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(data));
  // Copies the bytes during the call, because the buffer belongs to the caller and may not outlive
  // it.
  tpm->data.emplace_back(bytes, bytes + length);
  uint32_t tag;
  // The event data is a plain byte array inside a packed structure, so the four tag bytes are
  // copied out and not read through a uint32_t pointer that might be misaligned.
  memcpy(&tag, event->Event, 4);
  tpm->tags.push_back(tag);
  return tpm->answer;
}

TEST_F(options_fixture, TheRawOptionsAreMeasuredBeforeTheConversion) {
  measuring_tpm tpm;
  tpm.protocol.HashLogExtendEvent = record_measurement;
  fw.add_protocol(fw.add_handle(), EFI_TCG2_PROTOCOL_GUID, &tpm.protocol);
  uint32_t size = 0;
  // Every byte counts, past a NUL and an odd last byte included.
  const std::u16string units(u"quiet\0initrd=x", 14);
  // 14 units are 28 bytes, so 27 stops in the middle of the last unit. The conversion ends at the
  // NUL after quiet, but the measurement must cover all 27 bytes.
  ASSERT_NE(convert(units, &size, 27), nullptr);
  ASSERT_EQ(tpm.data.size(), 1u);
  const auto *raw = reinterpret_cast<const uint8_t *>(options.data());
  EXPECT_EQ(tpm.data[0], std::vector<uint8_t>(raw, raw + 27));
  EXPECT_EQ(tpm.tags[0], 0x8F3B22EDu);
  EXPECT_EQ(fw.console(), "");

  // No options: nothing to measure.
  image.LoadOptions = nullptr;
  image.LoadOptionsSize = 0;
  ASSERT_NE(load_options_to_utf8(&image, &size), nullptr);
  // Still the one measurement from the first conversion.
  EXPECT_EQ(tpm.data.size(), 1u);

  // A refused measurement warns and the conversion goes on.
  tpm.answer = EFI_NOT_READY;
  char *line = convert(u"quiet", &size);
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(std::string(line), "quiet");
  // The console was empty up to here, so comparing all of it shows that the warning is printed
  // once and nothing else is.
  EXPECT_EQ(fw.console(), "EFI stub: WARNING: Failed to measure data for event 1: 0x80000006\n");
}

// Both values are passed by address, so the hook could replace them. This pins that it leaves the
// pointer and the size alone.
TEST_F(options_fixture, HookChangesNothing) {
  void *address = &options;
  uint32_t size = 7;
  adjust_load_options_hook(&address, &size);
  EXPECT_EQ(address, &options);
  EXPECT_EQ(size, 7u);
}

// ---- Options ---------------------------------------------------------------

struct flags {
  // The defaults are the state that reset_stub_state leaves, so a row lists only what its line
  // changes. nokaslr_flag is left out because it is already 1 after a reset, and the tests check
  // it separately.
  uint8_t efi_cleared = 0, noinitrd = 0, nochunk = 0, novamap = 0, pci = 0;
  int32_t threshold = message_threshold_default;
  bool operator==(const flags &o) const {
    return efi_cleared == o.efi_cleared && noinitrd == o.noinitrd && nochunk == o.nochunk &&
           novamap == o.novamap && pci == o.pci && threshold == o.threshold;
  }
};

// Lets googletest print a mismatch field by field. The int{} around the uint8_t fields is needed
// because a stream would write them as characters.
std::ostream &operator<<(std::ostream &out, const flags &f) {
  return out << "{efi_cleared " << int{f.efi_cleared} << ", noinitrd " << int{f.noinitrd} << ", nochunk "
             << int{f.nochunk} << ", novamap " << int{f.novamap} << ", pci " << int{f.pci} << ", threshold "
             << f.threshold << "}";
}

flags current_flags() {
  // Filled by position, so the order must follow the fields of flags. The first five have one
  // type, and a swapped pair could go unnoticed by the compiler.
  return {efi_cleared_flag, noinitrd_flag, nochunk_flag, no_virtual_map_flag, disable_early_pci_dma_flag,
          message_threshold};
}

flags with(int32_t threshold) {
  flags f;
  f.threshold = threshold;
  return f;
}

struct option_case {
  const char *line;
  flags expected;
};

// For the message threshold the last option wins. Each efi option sets nochunk anew, so
// efi=nochunk efi=novamap ends with novamap alone, while novamap and the early PCI flag outlast a
// later efi=debug. Inside one efi option no_disable_early_pci_dma wins in either order.
std::vector<option_case> option_cases() {
  flags noinitrd;
  noinitrd.noinitrd = 1;
  flags novamap;
  novamap.novamap = 1;
  flags nochunk;
  nochunk.nochunk = 1;
  flags pci;
  pci.pci = 1;
  flags pci_debug = pci;
  pci_debug.threshold = message_threshold_debug;
  flags nochunk_debug = nochunk;
  nochunk_debug.threshold = message_threshold_debug;
  // Names must match in full and in case, so novamapx, novama and EFI= do nothing. quiet and
  // noinitrd ignore a value, a bare -- ends the parsing but --=x does not, and quotes may enclose
  // the whole word or just the value.
  return {
      {"", {}},
      {" \t\n ", {}},
      {"quiet", with(message_threshold_quiet)},
      {"quiet=0", with(message_threshold_quiet)},
      {"noinitrd", noinitrd},
      {"noinitrd=no", noinitrd},
      {"-- quiet", {}},
      {"--=x quiet", with(message_threshold_quiet)},
      {"quiet efi=debug", with(message_threshold_debug)},
      {"efi=debug quiet", with(message_threshold_quiet)},
      {"efi=debug", with(message_threshold_debug)},
      {"efi=disable_early_pci_dma", pci},
      {"efi=disable_early_pci_dma,no_disable_early_pci_dma", {}},
      {"efi=no_disable_early_pci_dma,disable_early_pci_dma", {}},
      {"efi=disable_early_pci_dma efi=debug", pci_debug},
      {"efi=disable_early_pci_dma efi=no_disable_early_pci_dma", {}},
      {"efi=nochunk", nochunk},
      {"efi=nochunk efi=novamap", novamap},
      {"efi=novamap efi=debug", [] { flags f; f.novamap = 1; f.threshold = message_threshold_debug; return f; }()},
      {"efi=debug,nochunk", nochunk_debug},
      {"efi=novamapx", {}},
      {"efi=novama", {}},
      {"efi=xnovamap,map", {}},
      {"efi", {}},
      {"efi= novamap", {}},
      {"\"efi=novamap\"", novamap},
      {"efi=\"novamap\"", novamap},
      {"EFI=novamap Quiet NOINITRD", {}},
      {"video=efifb:list", {}},
      {"unknown=1 quiet=", with(message_threshold_quiet)},
  };
}

TEST_F(options_fixture, OptionsSetTheirFlagsInOrder) {
  for (const auto &c : option_cases()) {
    SCOPED_TRACE(c.line);
    // The flags are globals that would carry over from row to row, and a line that sets nothing
    // would then seem to set what the row before it did.
    reset_stub_state();
    fake_firmware case_fw;
    case_fw.expect({service::allocate_pool, service::free_pool});
    const std::string before = c.line;
    EXPECT_EQ(apply_command_line_options(c.line), EFI_SUCCESS);
    EXPECT_EQ(current_flags(), c.expected);
    EXPECT_EQ(nokaslr_flag, 1);
    EXPECT_EQ(std::string(c.line), before) << "the caller's text is not cut up";
    // One work copy of exactly the text, given back.
    ASSERT_EQ(case_fw.pool.size(), 1u);
    // The ledger keeps blocks that were freed, so the copy can still be measured here, while
    // live_pool being empty shows that it was returned.
    EXPECT_EQ(case_fw.pool[0].size, before.size() + 1);
    EXPECT_EQ(case_fw.pool[0].type, EfiLoaderData);
    EXPECT_TRUE(case_fw.live_pool().empty());
    EXPECT_EQ(case_fw.console(), "");
  }
}

TEST_F(options_fixture, NokaslrSetsItsFlag) {
  // A reset leaves this flag at 1, so without clearing it first the test would pass even if the
  // option did nothing.
  nokaslr_flag = 0;
  ASSERT_EQ(apply_command_line_options("nokaslr"), EFI_SUCCESS);
  EXPECT_EQ(nokaslr_flag, 1);
}

TEST_F(options_fixture, NovamapIsNeverClearedByTheOptions) {
  no_virtual_map_flag = 1;  // as the boot sequence sets it for the firmware
  // Neither efi option names novamap, so a parser that set the flag anew for each efi option, as
  // it does with nochunk, would clear it here.
  ASSERT_EQ(apply_command_line_options("efi=debug efi=nochunk"), EFI_SUCCESS);
  EXPECT_EQ(no_virtual_map_flag, 1);
}

TEST_F(options_fixture, OnlyTheFirst1023BytesAreParsed) {
  // 1018 + 6 = 1024 bytes. Cut to 1023 the last word is quie, which matches no option, so the
  // threshold stays at its default.
  const std::string line = repeat("x", 1018) + " quiet";  // 1024 bytes: "quiet" loses its t
  ASSERT_EQ(apply_command_line_options(line.c_str()), EFI_SUCCESS);
  EXPECT_EQ(message_threshold, message_threshold_default);
  ASSERT_EQ(fw.pool.size(), 1u);
  // The work copy stops growing at 1023 bytes of text and a NUL, however long the line is.
  EXPECT_EQ(fw.pool[0].size, 1024u);

  // 1017 + 6 = 1023 bytes, so the last word survives whole. The threshold is still at its default
  // from the first half, so the change can only come from this line.
  const std::string fits = repeat("x", 1017) + " quiet";  // 1023 bytes
  ASSERT_EQ(apply_command_line_options(fits.c_str()), EFI_SUCCESS);
  EXPECT_EQ(message_threshold, message_threshold_quiet);
}

TEST_F(options_fixture, NullTextNeedsNoWorkCopy) {
  // This fake expects no service at all, so a null text that led to any allocation would fail the
  // test.
  fake_firmware strict;  // no pool expected
  EXPECT_EQ(apply_command_line_options(nullptr), EFI_SUCCESS);
  EXPECT_EQ(current_flags(), flags{});
}

TEST_F(options_fixture, NoWorkCopyLeavesEveryFlagAlone) {
  fw.fail_allocation(1);
  // Each option on this line would change something if it were applied, so unchanged flags show
  // that the copy is made before the first option takes effect.
  EXPECT_EQ(apply_command_line_options("quiet efi=debug,novamap,nochunk,disable_early_pci_dma noinitrd"),
            EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(current_flags(), flags{});
  EXPECT_EQ(nokaslr_flag, 1);
  EXPECT_TRUE(fw.live_pool().empty());
  EXPECT_EQ(fw.console(), "");
}

// "video" hands what follows "efifb:" to the graphics request, and nothing
// else; the request's own grammar has its tests with the graphics step.
TEST_F(options_fixture, VideoWithEfifbReachesTheGraphicsRequest) {
  // mode_or_width holds the mode number or the width, depending on kind. A later request writes
  // only the fields it uses: mode=2 and then auto leaves the 2, and 800x600 followed by mode=3
  // leaves the height of 600.
  const struct {
    const char *line;
    graphics_request_kind kind;
    uint32_t mode_or_width, height;
  } cases[] = {
      {"video=efifb:list", request_list, 0, 0},
      {"video=efifb:mode=2", request_mode_number, 2, 0},
      {"\"video=efifb:1024x768\"", request_resolution, 1024, 768},
      {"video=efifb:", request_none, 0, 0},
      {"video=efifb", request_none, 0, 0},
      {"video=efifbauto", request_none, 0, 0},
      {"video=EFIFB:auto", request_none, 0, 0},
      {"video=vesafb:auto", request_none, 0, 0},
      {"video", request_none, 0, 0},
      {"Video=efifb:auto", request_none, 0, 0},
      {"video=efifb:mode=2 video=efifb:auto", request_auto, 2, 0},
      {"video=efifb:auto video=efifb:bogus video=x", request_auto, 0, 0},
      {"video=efifb:800x600 video=efifb:mode=3", request_mode_number, 3, 600},
      {"-- video=efifb:list", request_none, 0, 0},
      {"quiet video=efifb:auto,list", request_list, 0, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.line);
    // graphics_request also outlives a call, and its old mode or height would show up in the next
    // row.
    reset_stub_state();
    fake_firmware case_fw;
    case_fw.expect({service::allocate_pool, service::free_pool});
    EXPECT_EQ(apply_command_line_options(c.line), EFI_SUCCESS);
    EXPECT_EQ(graphics_request.kind, c.kind);
    EXPECT_EQ(graphics_request.mode_or_width, c.mode_or_width);
    EXPECT_EQ(graphics_request.height, c.height);
    EXPECT_TRUE(case_fw.live_pool().empty());
    EXPECT_EQ(case_fw.console(), "");
  }
}

TEST_F(options_fixture, EfiClearedFlagIsOfferedInverted) {
  // The flag is 0 after a reset, and the query answers 1 for it.
  EXPECT_EQ(query_efi_cleared_flag(), 1);
  // Set by hand to show that it does not stick: applying a line that holds just efi=debug puts it
  // back to 0, so the query answers 1 again.
  efi_cleared_flag = 1;
  ASSERT_EQ(apply_command_line_options("efi=debug"), EFI_SUCCESS);
  EXPECT_EQ(efi_cleared_flag, 0);
  EXPECT_EQ(query_efi_cleared_flag(), 1);
}

}  // namespace
