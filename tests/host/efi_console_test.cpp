// The firmware console writers and the leveled message printer, against a
// fake console that records every OutputString call.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/console.h"
#include "fake_firmware.h"
#include "firmware/system_table.h"

namespace {

// Feeds text and messages to the console writers and compares the recorded OutputString calls with
// the expected UTF-16 units, both in content and in how they are divided into calls. The
// table-driven tests clear the recorded calls, run one case and compare, attaching the case name
// to a failure. The Console fixture supplies a new fake per test, while message_threshold is
// global state that the fixture puts back afterwards. Expected text is built by ascii and crlf,
// independently of the writers, and hex_units makes a mismatch readable.
std::string hex_units(const std::u16string &units) {
  std::string out;
  for (const char16_t u : units) {
    char hex[8];
    // Four hex digits, a space and the terminator take 6 of the 8 bytes; a char16_t never needs
    // more than four digits.
    snprintf(hex, sizeof hex, "%04X ", static_cast<unsigned>(u));
    out += hex;
  }
  return out;
}

std::u16string ascii(const std::string &text) {
  std::u16string units;
  // Going through unsigned char matters where char is signed: 0xE9 would otherwise be
  // sign-extended to 0xFFE9 instead of 0x00E9.
  for (const char c : text) units += static_cast<char16_t>(static_cast<unsigned char>(c));
  return units;
}

// Gives the units expected after line-feed translation: "a\n" becomes a, CR, LF. A CR already in
// the text is not looked at, so "\r\n" would become CR CR LF, the same rule the UTF-8 table below
// expects of the writer.
std::u16string crlf(const std::string &text) {
  std::u16string units;
  for (const char c : text) {
    if (c == '\n') units += u'\r';
    units += static_cast<char16_t>(static_cast<unsigned char>(c));
  }
  return units;
}

// Restores the threshold so that every test starts from the image's value.
class Console : public ::testing::Test {
 protected:
  void TearDown() override { message_threshold = saved_threshold; }
  fake_firmware console;
  // Read when the fixture object is built, before the test body can change the threshold.
  int32_t saved_threshold = message_threshold;
};

// Uses no fixture and reads the global directly, so it passes in any test order only while tests
// that assign the threshold restore it.
TEST(MessageThreshold, StartsAtSeven) { EXPECT_EQ(message_threshold, 7); }

TEST_F(Console, Utf16TextGoesToOutputStringUnchanged) {
  // A status other than success shows that the writer hands back what OutputString returned.
  console.status = EFI_NOT_READY;
  const CHAR16 text[] = u"x\u00e9\r\n";
  EXPECT_EQ(console_write_utf16(text), EFI_NOT_READY);
  ASSERT_EQ(console.calls.size(), 1u);
  // The CR is not doubled: line-feed translation belongs to the UTF-8 writer, and UTF-16 callers
  // supply their own CR LF.
  EXPECT_EQ(console.calls[0], u"x\u00e9\r\n");
}

TEST(ConsoleWithoutInterface, WritesNothingAndCallsNothing) {
  EFI_SYSTEM_TABLE *const saved = firmware_system_table;
  EFI_SYSTEM_TABLE no_console{};
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL no_output_string{};
  EFI_SYSTEM_TABLE console_without_output_string{};
  console_without_output_string.ConOut = &no_output_string;
  // The three ways to have no console: no system table, a table without ConOut, and a ConOut
  // without OutputString. A writer has to test them in this order, since each check dereferences
  // the pointer before it.
  EFI_SYSTEM_TABLE *const tables[] = {nullptr, &no_console, &console_without_output_string};
  for (EFI_SYSTEM_TABLE *table : tables) {
    firmware_system_table = table;
    EXPECT_EQ(console_write_utf16(u"x"), EFI_UNSUPPORTED);
    console_write_utf8("still fine\n");
    // The result is still the length of "ERROR: 1\n", 9 bytes, so it counts what was formatted and
    // not what was shown. The literal is split after \x01 because a hex escape takes all hex
    // digits that follow and would swallow the 3 and the E.
    EXPECT_EQ(print_leveled_message("\x01" "3ERROR: %d\n", 1), 9);
  }
  // Reached even when a check in the loop fails, because EXPECT, unlike ASSERT, does not leave the
  // test. Otherwise later tests would inherit a pointer to a dead local table.
  firmware_system_table = saved;
}

struct utf8_case {
  const char *name;
  std::string bytes;
  std::u16string units;
};

// A sequence that is not valid UTF-8 costs only its first byte, which becomes one Latin-1 unit;
// decoding resumes at the very next byte. So E2 82 C3 A9 gives 00E2, then 0082, then C3 A9 decoded
// as 00E9. Valid four-byte input gives two units: F0 9F 98 80 is U+1F600, written as D83D DE00.
TEST_F(Console, Utf8IsDecodedOrPassedThroughAsLatin1) {
  const utf8_case cases[] = {
      {"line feed becomes CR LF", "a\nb", u"a\r\nb"},
      {"input CR is kept", "a\r\nb", u"a\r\r\nb"},
      {"two-byte", "\xC3\xA9", u"\u00E9"},
      {"three-byte", "\xE2\x82\xAC", u"\u20AC"},
      {"four-byte as a surrogate pair", "\xF0\x9F\x98\x80", u"\U0001F600"},
      {"highest code point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
      {"U+FFFF", "\xEF\xBF\xBF", std::u16string(1, char16_t{0xFFFF})},
      {"lone lead byte", "\xE9", u"\u00E9"},
      {"overlong two-byte", "\xC0\x80", u"\u00C0\u0080"},
      {"overlong three-byte", "\xE0\x80\xAF", u"\u00E0\u0080\u00AF"},
      {"overlong four-byte", "\xF0\x8F\xBF\xBF", u"\u00F0\u008F\u00BF\u00BF"},
      {"encoded surrogate", "\xED\xA0\x80", u"\u00ED\u00A0\u0080"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", u"\u00F4\u0090\u0080\u0080"},
      {"five leading ones", "\xF8\x88\x80\x80\x80", u"\u00F8\u0088\u0080\u0080\u0080"},
      {"stray continuation byte", "\x80" "a", u"\u0080a"},
      {"0xFF", "\xFF", u"\u00FF"},
      {"lead byte before ASCII", "\xC3" "A", u"\u00C3A"},
      {"broken sequence is reread", "\xE2\x82" "\xC3\xA9", u"\u00E2\u0082\u00E9"},
      {"lead byte before the end", "x\xF0\x9F", u"x\u00F0\u009F"},
      {"lead byte alone at the end", "\xC3", u"\u00C3"},
  };
  for (const auto &c : cases) {
    console.calls.clear();
    console_write_utf8(c.bytes.c_str());
    // ASSERT, because the next line indexes calls[0], which does not exist if nothing was written.
    ASSERT_EQ(console.calls.size(), 1u) << c.name;
    EXPECT_EQ(console.calls[0], c.units) << c.name << ": got " << hex_units(console.calls[0]);
  }
}

TEST_F(Console, EmptyTextMakesNoCall) {
  console_write_utf8("");
  EXPECT_TRUE(console.calls.empty());
}

struct chunk_case {
  const char *name;
  std::string text;
  // Expected units in each OutputString call, in order; they add up to the length of units.
  std::vector<size_t> chunks;
  std::u16string units;
};

// A chunk is sent once it holds 126 units or more, checked between characters. A line feed or
// surrogate pair adds two units at once, so 125 + 2 gives a chunk of 127, while 124 + 2 gives 126.
// The 500 line feeds make 1000 units: seven chunks of 126 and a last one of 118.
TEST_F(Console, ChunksHoldAtMost127UnitsAndNeverSplitACharacter) {
  const std::string x125(125, 'x');
  const std::string x126(126, 'x');
  const chunk_case cases[] = {
      {"200 bytes", std::string(200, 'a'), {126, 74}, ascii(std::string(200, 'a'))},
      {"126 bytes", x126, {126}, ascii(x126)},
      {"127 bytes", x126 + "y", {126, 1}, ascii(x126 + "y")},
      {"line feed after 125 units", x125 + "\ny", {127, 1}, crlf(x125 + "\ny")},
      {"line feed after 124 units", std::string(124, 'x') + "\ny", {126, 1},
       crlf(std::string(124, 'x') + "\ny")},
      {"surrogate pair after 125 units", x125 + "\xF0\x9F\x98\x80" "y", {127, 1},
       ascii(x125) + u"\U0001F600y"},
      {"line feed last", x125 + "\n", {127}, crlf(x125 + "\n")},
      {"500 line feeds", std::string(500, '\n'), {126, 126, 126, 126, 126, 126, 126, 118},
       crlf(std::string(500, '\n'))},
  };
  for (const auto &c : cases) {
    console.calls.clear();
    console_write_utf8(c.text.c_str());
    // Lengths alone would miss wrong or lost units, and the joined text alone would miss a wrong
    // split, so both are compared.
    EXPECT_EQ(console.chunk_lengths(), c.chunks) << c.name;
    EXPECT_EQ(console.text(), c.units) << c.name;
  }
}

TEST_F(Console, AFailingConsoleStillGetsTheRestOfTheText) {
  console.status = EFI_LOAD_ERROR;
  console_write_utf8(std::string(300, 'q').c_str());
  // The error status does not end the loop: 126 + 126 + 48 covers all 300 units.
  EXPECT_EQ(console.chunk_lengths(), (std::vector<size_t>{126, 126, 48}));
}

struct message_case {
  const char *name;
  int32_t threshold;
  const char *format;
  // One element per OutputString call; the prefix is a call of its own, and a hidden message
  // leaves the list empty.
  std::vector<std::u16string> calls;
  // Bytes formatted, without level mark or prefix, and with a line feed counted once although CR
  // LF is written: "hello\n" gives 6. A hidden message gives 0.
  int32_t result;
};

// A leveled message is shown when its level is below the threshold: at 4, level 3 appears and
// level 4 does not. The marks are digits 0 to 7 and 'c', and count only at the start; \x01
// followed by anything else is printed and counted as text.
TEST_F(Console, LevelThresholdPrefixAndMark) {
  const message_case cases[] = {
      {"debug hidden at 7", 7, "\x01" "7DEBUG: x\n", {}, 0},
      {"information shown at 7", 7, "\x01" "6hello\n", {u"EFI stub: ", u"hello\r\n"}, 6},
      {"level 0 shown at 7", 7, "\x01" "0x", {u"EFI stub: ", u"x"}, 1},
      {"unleveled shown at 7", 7, "plain\n", {u"plain\r\n"}, 6},
      {"quiet: error shown", 4, "\x01" "3ERROR: e\n", {u"EFI stub: ", u"ERROR: e\r\n"}, 9},
      {"quiet: warning hidden", 4, "\x01" "4WARNING: w\n", {}, 0},
      {"quiet: information hidden", 4, "\x01" "6i\n", {}, 0},
      {"quiet: unleveled shown", 4, "plain", {u"plain"}, 5},
      {"debug item: debug shown", 10, "\x01" "7DEBUG: d\n", {u"EFI stub: ", u"DEBUG: d\r\n"}, 9},
      {"'c' mark: no prefix, no mark", 7, "\x01" "ctext", {u"text"}, 4},
      {"'c' mark under quiet", 4, "\x01" "ctext", {u"text"}, 4},
      {"'c' mark under debug", 10, "\x01" "ctext", {u"text"}, 4},
      {"'9' is no level and stays", 7, "\x01" "9text", {u"\u0001" "9text"}, 6},
      {"'8' is no level and stays", 4, "\x01" "8t", {u"\u0001" "8t"}, 3},
      {"mark alone", 7, "\x01", {u"\u0001"}, 1},
      {"mark in the middle is text", 7, "a\x01" "3b", {u"a\u0001" "3b"}, 4},
      {"negative threshold hides all leveled", -1, "\x01" "0x", {}, 0},
      {"unleveled hidden only at -1", -1, "plain", {}, 0},
  };
  for (const auto &c : cases) {
    console.calls.clear();
    message_threshold = c.threshold;
    EXPECT_EQ(print_leveled_message(c.format), c.result) << c.name;
    EXPECT_EQ(console.calls, c.calls) << c.name;
  }
}

TEST_F(Console, ArgumentsArePassedOnToTheFormatter) {
  // The 29 bytes count U+00E9 as two, since %ls is converted to UTF-8 in the message buffer before
  // the console writer turns it back into UTF-16.
  EXPECT_EQ(print_leveled_message(MESSAGE_LEVEL_ERROR "ERROR: %s %d %llx %ls\n", "open", -5,
                                  uint64_t{0x123456789}, u"f\u00e9"),
            29);
  EXPECT_EQ(console.text(), u"EFI stub: ERROR: open -5 123456789 f\u00e9\r\n");
}

TEST_F(Console, NamedMarksGiveTheirLevels) {
  message_threshold = message_threshold_quiet;
  print_leveled_message(MESSAGE_LEVEL_ERROR "e");
  print_leveled_message(MESSAGE_LEVEL_WARNING "w");
  print_leveled_message(MESSAGE_LEVEL_NONE "n");
  message_threshold = message_threshold_default;
  print_leveled_message(MESSAGE_LEVEL_INFO "i");
  print_leveled_message(MESSAGE_LEVEL_DEBUG "d");
  message_threshold = message_threshold_debug;
  print_leveled_message(MESSAGE_LEVEL_DEBUG "D");
  // The warning is missing at the quiet threshold and the lower-case d at the default one. The n
  // follows e directly because its mark brings no prefix.
  EXPECT_EQ(console.text(), u"EFI stub: enEFI stub: iEFI stub: D");
}

// The limit applies to the formatted text, so neither the mark nor the 10-unit prefix uses any of
// the 255 bytes. One byte more gives -1 and a separate notice of 21 units, 19 characters plus CR
// LF.
TEST_F(Console, MessagesAreCutAfter255Bytes) {
  const std::string a255(255, 'A');
  const std::string a256(256, 'A');
  EXPECT_EQ(print_leveled_message(("\x01" "6" + a255).c_str()), 255);
  EXPECT_EQ(console.chunk_lengths(), (std::vector<size_t>{10, 126, 126, 3}));
  EXPECT_EQ(console.text(), u"EFI stub: " + ascii(a255));

  console.calls.clear();
  EXPECT_EQ(print_leveled_message(("\x01" "6" + a256).c_str()), -1);
  EXPECT_EQ(console.chunk_lengths(), (std::vector<size_t>{10, 126, 126, 3, 21}));
  EXPECT_EQ(console.text(), u"EFI stub: " + ascii(a255) + u"[Message truncated]\r\n");
}

TEST_F(Console, CutNeverLeavesPartOfAUtf16ArgumentsCharacter) {
  // With 254 bytes before it, the two bytes of U+00E9 would end at the last
  // byte, where the terminator goes: the character is dropped whole.
  const std::string a254(254, 'A');
  EXPECT_EQ(print_leveled_message("%s%ls", a254.c_str(), u"\u00e9"), -1);
  EXPECT_EQ(console.text(), ascii(a254) + u"[Message truncated]\r\n");

  console.calls.clear();
  const std::string a253(253, 'A');
  // One byte less in front, and 253 + 2 = 255 just fits, so the character is kept and no notice
  // follows.
  EXPECT_EQ(print_leveled_message("%s%ls", a253.c_str(), u"\u00e9"), 255);
  EXPECT_EQ(console.text(), ascii(a253) + u"\u00e9");
}

// Formatting stops at the unknown %q, and the text before it is still printed: "WARNING: 3% then "
// is 17 bytes. This differs from a cut message, which returns -1 and adds a notice; here the final
// line feed is lost too.
TEST_F(Console, UnsupportedConversionEndsTheMessage) {
  EXPECT_EQ(print_leveled_message("\x01" "4WARNING: %d%% then %q more\n", 3), 17);
  EXPECT_EQ(console.text(), u"EFI stub: WARNING: 3% then ");
}

}  // namespace
