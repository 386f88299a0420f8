// Text scanning: character classes, command-line parameters, word lists,
// search and comparison, and the number readers.
#include <gtest/gtest.h>

#include <ctype.h>
#include <string.h>

#include <string>
#include <vector>

// The C library's versions, the oracle, named before ours take their names.
static const char *libc_strstr(const char *h, const char *n) { return ::strstr(h, n); }
static int libc_strncmp(const char *a, const char *b, size_t n) { return ::strncmp(a, b, n); }

#include "text/char_class.h"
#include "text/text_scan.h"

namespace {

// The expected bits come from the host's ctype functions, which follow the C locale unless a
// program calls setlocale. The loop stops at 0x7F because the table has its own rules above that.
// Classes add up: 'a' is class_lower and class_hex_letter, a tab is class_control and class_space,
// and a blank is class_punct in neither table but class_space and class_hard_space.
TEST(CharClass, AsciiMatchesTheCLocale) {
  for (int c = 0; c < 0x80; ++c) {
    uint8_t want = 0;
    if (isupper(c)) want |= class_upper;
    if (islower(c)) want |= class_lower;
    if (isdigit(c)) want |= class_digit;
    if (iscntrl(c)) want |= class_control;
    if (ispunct(c)) want |= class_punct;
    if (isspace(c)) want |= class_space;
    if (isalpha(c) && isxdigit(c)) want |= class_hex_letter;
    if (c == ' ') want |= class_hard_space;
    EXPECT_EQ(char_class_table[c], want) << "byte " << c;
  }
}

TEST(CharClass, UpperHalfIsLatin1WithC1ControlsInNoClass) {
  for (int c = 0x80; c <= 0x9F; ++c) EXPECT_EQ(char_class_table[c], 0) << c;
  EXPECT_EQ(char_class_table[0xA0], class_space | class_hard_space);
  for (int c = 0xA1; c <= 0xBF; ++c) EXPECT_EQ(char_class_table[c], class_punct) << c;
  for (int c = 0xC0; c <= 0xFF; ++c) {
    const uint8_t want = c == 0xD7 || c == 0xF7 ? class_punct  // multiplication, division signs
                         : c < 0xDF             ? class_upper
                                                : class_lower;  // from sharp s on
    EXPECT_EQ(char_class_table[c], want) << c;
  }
}

TEST(CharClass, WhiteSpaceAndDigitCandidatesAreExactlyTheseBytes) {
  for (int c = 0; c < 256; ++c) {
    const bool space = (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0xA0;
    // Where char is signed, the cast turns bytes from 0x80 up into negative values, so this loop
    // also shows that the functions handle them as bytes 128 to 255 and do not index before the
    // table.
    EXPECT_EQ(is_white_space(static_cast<char>(c)), space) << c;
    const bool digit = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
    EXPECT_EQ(is_digit_candidate(static_cast<char>(c)), digit) << c;
  }
}

TEST(SkipWhitespace, StopsAtTheFirstOtherByteOrTheEnd) {
  const char all[] = " \t\n\v\f\r\xA0x";
  // Seven bytes are skipped: blank, tab, newline, vertical tab, form feed, carriage return and the
  // no-break space 0xA0. The x that follows is the first byte of no white space.
  EXPECT_EQ(skip_whitespace(all), all + 7);
  const char c1[] = "\x85x";  // a C1 control is no white space
  EXPECT_EQ(skip_whitespace(c1), c1);
  const char blank[] = "  ";
  EXPECT_EQ(skip_whitespace(blank), blank + 2);
}

// One call's input and results. The name and value are compared as C strings, so they also prove
// that the function ended each of them with a NUL inside the line.
struct split_case {
  std::string line;
  const char *name;
  const char *value;  // nullptr: no '='
  size_t rest;        // offset of the returned pointer in the line
};

TEST(SplitNextCmdlineParam, CutsNameAndValueInPlace) {
  // Offsets count from the start of the untouched line. In a=b c the blank at offset 3 ends the
  // value and the next parameter starts at 4. With quotes around the whole of a=b c, the closing
  // quote is at 6, the blank at 7 and the rest at 8.
  const split_case cases[] = {
      {"a=b c", "a", "b", 4},
      {"\"a=b c\" d", "a", "b c", 8},
      {"a=\"b c\" d", "a", "b c", 8},
      {"x=\"y", "x", "y", 4},
      {"=x=y", "=x", "y", 4},
      {"a=b=c", "a", "b=c", 5},
      {"nokaslr quiet", "nokaslr", nullptr, 8},
      {"\"", "", nullptr, 1},
      {"", "", nullptr, 0},
      {"a=", "a", "", 2},
      {"a=b   \t  c", "a", "b", 9},
      {"a\tb", "a", nullptr, 2},
      {"a\nb", "a", nullptr, 2},
      {"a\xA0" "b", "a", nullptr, 2},
      {"\"a\tb\nc\xA0" "d\" e", "a\tb\nc\xA0" "d", nullptr, 10},
      {"a\"b c\"d e", "a\"b c\"d", nullptr, 8},  // quotes inside stay
      {"a=\"\" b", "a", "", 5},
      {"\"a b", "a b", nullptr, 4},  // an open quote runs to the end
  };
  for (const auto &c : cases) {
    // The function writes into the line it splits, so each row gets a writable copy. The copy
    // holds the text and its NUL and nothing more, leaving no slack for a read past the end.
    std::vector<char> line(c.line.begin(), c.line.end());
    line.push_back('\0');
    // Both results start as a non-null dummy. A row without '=' then passes only if the function
    // really stores nullptr in value and does not just leave it alone.
    char *param = reinterpret_cast<char *>(1);
    char *value = reinterpret_cast<char *>(1);
    char *rest = split_next_cmdline_param(line.data(), &param, &value);
    EXPECT_STREQ(param, c.name) << c.line;
    if (c.value == nullptr) {
      EXPECT_EQ(value, nullptr) << c.line;
    } else {
      EXPECT_STREQ(value, c.value) << c.line;
    }
    EXPECT_EQ(rest - line.data(), static_cast<ptrdiff_t>(c.rest)) << c.line;
  }
}

// Each returned pointer is the input of the next call, which is how a caller goes through a whole
// command line. Quotes may enclose the entire parameter or just its value.
TEST(SplitNextCmdlineParam, WalksALineParameterByParameter) {
  char line[] = "console=ttyS0 \"efi=novamap,debug\"  quiet x=\"a b\"";
  const char *const want[][2] = {
      {"console", "ttyS0"}, {"efi", "novamap,debug"}, {"quiet", nullptr}, {"x", "a b"}};
  char *p = line;
  for (const auto &w : want) {
    // An early end must stop the test here, since further calls would split an empty text.
    ASSERT_NE(*p, '\0');
    char *param;
    char *value;
    p = split_next_cmdline_param(p, &param, &value);
    EXPECT_STREQ(param, w[0]);
    if (w[1] == nullptr) {
      EXPECT_EQ(value, nullptr);
    } else {
      EXPECT_STREQ(value, w[1]);
    }
  }
  EXPECT_EQ(*p, '\0');
  // Cutting the line leaves NULs inside it, so finding a NUL is not enough. This pins the pointer
  // to the terminator of the original text.
  EXPECT_EQ(p, line + sizeof line - 1);
}

// The quote opens a parameter that is empty. It must not be taken for its own closing quote as
// well, which would overwrite line[0] with a NUL.
TEST(SplitNextCmdlineParam, LoneQuoteAtTheEndChangesNothing) {
  char line[] = "\"";
  char *param;
  char *value;
  EXPECT_EQ(split_next_cmdline_param(line, &param, &value), line + 1);
  EXPECT_EQ(param, line + 1);
  EXPECT_EQ(value, nullptr);
  EXPECT_EQ(line[0], '"');
}

// Elements are separated by commas and compared with regard to case. A near match does not end the
// search: in debugx,debug the first element is too long and the second still matches. An empty
// element, as in a,,b, is passed over.
TEST(ListHasWord, MatchesWholeElementsOnly) {
  struct {
    const char *list;
    const char *word;
    bool found;
  } const cases[] = {
      {"nochunk,novamap", "novamap", true}, {"nochunk,novamap", "nova", false},
      {"nochunk,novamap", "map", false},    {"nochunk,novamap", "nochunk", true},
      {"", "debug", false},                 {"debug", "debug", true},
      {"debugx,debug", "debug", true},      {"xdebug,debugx", "debug", false},
      {"a,,b", "b", true},                  {"a,", "b", false},
      {"Debug", "debug", false},            {"deb", "debug", false},
  };
  for (const auto &c : cases) EXPECT_EQ(list_has_word(c.list, c.word), c.found) << c.list << " / " << c.word;
}

TEST(Strstr, AgreesWithTheCLibraryOnAllShortTexts) {
  // Every text of up to 4 bytes over {a, b} as haystack and needle.
  std::vector<std::string> texts = {""};
  // Grows the list while walking it by index, because push_back may move the elements and would
  // invalidate an iterator. Texts are appended in order of length, so the loop ends at the first
  // one of 4 bytes: 1 + 2 + 4 + 8 + 16 = 31 texts, hence 961 pairs.
  for (size_t i = 0; texts[i].size() < 4; ++i) {
    texts.push_back(texts[i] + "a");
    texts.push_back(texts[i] + "b");
  }
  for (const auto &h : texts) {
    for (const auto &n : texts) {
      EXPECT_EQ(strstr(h.c_str(), n.c_str()), libc_strstr(h.c_str(), n.c_str()))
          << "\"" << h << "\" / \"" << n << "\"";
    }
  }
  const char hay[] = "abc";
  // An empty needle is found at the very start, so the haystack pointer itself comes back.
  EXPECT_EQ(strstr(hay, ""), hay);
  EXPECT_EQ(strstr(hay, "abcd"), nullptr);
}

TEST(Strncmp, AgreesWithTheCLibraryAndComparesUnsigned) {
  // The bytes 0x7F and 0x80 appear in first and in second place, where comparing as signed char
  // would turn the order round.
  const char *const texts[] = {"", "a", "ab", "abc", "abd", "b", "\x80", "\x7F", "a\x80", "a\x7F"};
  for (const char *a : texts) {
    for (const char *b : texts) {
      for (size_t n = 0; n <= 4; ++n) {
        const int got = strncmp(a, b, n);
        const int want = libc_strncmp(a, b, n);
        EXPECT_TRUE(got == -1 || got == 0 || got == 1);
        // The C standard fixes only the sign of the library's result, so it is reduced to -1, 0 or
        // 1, the exact values our function returns.
        EXPECT_EQ(got, (want > 0) - (want < 0)) << "\"" << a << "\" / \"" << b << "\" n " << n;
      }
    }
  }
  EXPECT_EQ(strncmp("\x80", "\x7F", 1), 1);
  EXPECT_EQ(strncmp("same", "same", 100), 0);  // stops at the NUL
}

struct scan_case {
  const char *text;
  uint32_t base;
  uint64_t value;
  size_t end;
};

// Base 0 picks the base from the text: 0x before a hex digit gives 16, another leading 0 gives 8,
// anything else 10. So 09 reads as octal, stops at the 9 and yields 0 with end 1. The end offset
// is where the first unused byte lies, and 0 means that nothing was read.
TEST(ScanUnsignedValue, BasePrefixesDigitsAndWrap) {
  // The wrapping rows work modulo 2^64. Sixteen f digits make 2^64 - 1; times 16 plus 1 is then
  // -15, which is ~0 - 14, and all 17 digits are consumed.
  const scan_case cases[] = {
      {"0x1f", 0, 31, 4},
      {"0X1F", 0, 31, 4},
      {"0xg", 0, 0, 1},  // no hex digit after 0x: base 8, the 0 read as a digit
      {"0x", 0, 0, 1},
      {"017", 0, 15, 3},
      {"19", 0, 19, 2},
      {"09", 0, 0, 1},
      {"0", 0, 0, 1},
      {"", 0, 0, 0},
      {"z", 0, 0, 0},
      {"0xg", 16, 0, 2},  // base 16 steps over the prefix whatever follows
      {"0x1e", 16, 30, 4},
      {"ff", 16, 255, 2},
      {"1e", 16, 30, 2},
      {" 5", 10, 0, 0},
      {"+5", 10, 0, 0},
      {"123abc", 10, 123, 3},
      {"0x10", 10, 0, 1},
      {"777", 8, 511, 3},
      {"18446744073709551615", 10, ~uint64_t{0}, 20},
      {"18446744073709551616", 10, 0, 20},  // wraps modulo 2^64
      {"ffffffffffffffff1", 16, ~uint64_t{0} - 14, 17},
      {"101", 2, 5, 3},
      {"fz", 36, 15, 1},  // only decimal and hex letters are digit candidates
  };
  for (const auto &c : cases) {
    const char *end = nullptr;
    EXPECT_EQ(scan_unsigned_value(c.text, &end, c.base), c.value) << c.text << " base " << c.base;
    EXPECT_EQ(static_cast<size_t>(end - c.text), c.end) << c.text << " base " << c.base;
    // The end pointer is optional, and leaving it out must not change the value.
    EXPECT_EQ(scan_unsigned_value(c.text, nullptr, c.base), c.value);
  }
}

// One minus is consumed even when no digit follows it, so both - and --1 give 0 with end 1. The
// number after it is cut to 32 bits: 4294967295 becomes -1 and 4294967296 becomes 0.
TEST(ScanSignedValue, OneMinusAndTheLow32Bits) {
  struct {
    const char *text;
    uint32_t base;
    int32_t value;
    size_t end;
  } const cases[] = {
      {"-12", 10, -12, 3},
      {"4294967295", 10, -1, 10},
      {"4294967296", 10, 0, 10},
      {"-0x10", 0, -16, 5},
      {"-2147483648", 10, INT32_MIN, 11},
      {"--1", 10, 0, 1},
      {"+1", 10, 0, 0},
      {"-", 10, 0, 1},
  };
  for (const auto &c : cases) {
    const char *end = nullptr;
    EXPECT_EQ(scan_signed_value(c.text, &end, c.base), c.value) << c.text;
    EXPECT_EQ(static_cast<size_t>(end - c.text), c.end) << c.text;
  }
}

// Each suffix step, K M G T P E, adds 10 to the shift, in either case. In 0x1e the e is a hex
// digit and thus no suffix, giving 30, while 1e is 1 shifted by 60. 16E would be 2^64, whose low
// 64 bits are 0. A lone K is still stepped over, with value 0.
TEST(ParseSizeWithSuffix, ShiftsByTheSuffix) {
  const struct {
    const char *text;
    uint64_t value;
    size_t end;
  } cases[] = {
      {"4K", 4096, 2},
      {"4k", 4096, 2},
      {"2M", 2u << 20, 2},
      {"3g", uint64_t{3} << 30, 2},
      {"1T", uint64_t{1} << 40, 2},
      {"1p", uint64_t{1} << 50, 2},
      {"1e", uint64_t{1} << 60, 2},
      {"0x1e", 30, 4},
      {"16E", 0, 3},  // high bits dropped
      {"0x10k", 16 << 10, 5},
      {"7x", 7, 1},
      {"12", 12, 2},
      {"K", 0, 1},
  };
  for (const auto &c : cases) {
    const char *end = nullptr;
    EXPECT_EQ(parse_size_with_suffix(c.text, &end), c.value) << c.text;
    EXPECT_EQ(static_cast<size_t>(end - c.text), c.end) << c.text;
  }
  EXPECT_EQ(parse_size_with_suffix("8M", nullptr), 8u << 20);
}

TEST(ReadIntListItem, NumberAndWhatFollowsIt) {
  // A comma is stepped over, but a range leaves the position on its '-', so 12,3 ends at 3 and 5-7
  // at 1. Where text is present but holds no number, value becomes 0; for -x the minus has been
  // consumed too.
  const struct {
    const char *text;
    int_list_item item;
    int32_t value;
    size_t position;
  } cases[] = {
      {"12", int_item_last, 12, 2},    {"12,3", int_item_comma, 12, 3},
      {"5-7", int_item_range, 5, 1},   {"-3,", int_item_comma, -3, 3},
      {"0x1f;", int_item_last, 31, 4}, {"x", int_item_none, 0, 0},
      {"-x", int_item_none, 0, 1},     {"4294967295", int_item_last, -1, 10},
  };
  for (const auto &c : cases) {
    const char *position = c.text;
    // Any value other than the expected ones will do; it shows whether the function wrote at all.
    int32_t value = 12345;
    EXPECT_EQ(read_int_list_item(&position, &value), c.item) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
    EXPECT_EQ(static_cast<size_t>(position - c.text), c.position) << c.text;
  }

  int32_t value = 12345;
  const char *position = "";
  EXPECT_EQ(read_int_list_item(&position, &value), int_item_none);
  position = nullptr;
  EXPECT_EQ(read_int_list_item(&position, &value), int_item_none);
  EXPECT_EQ(read_int_list_item(nullptr, &value), int_item_none);
  EXPECT_EQ(value, 12345) << "nothing written without a text";
  position = "7";
  // The caller may pass no place for the number and just learn what kind of item comes next.
  EXPECT_EQ(read_int_list_item(&position, nullptr), int_item_last);
}

TEST(ReadIntList, ListsRangesAndTheSlotLimit) {
  constexpr int32_t canary = 0x5A5A5A5A;
  const struct {
    const char *text;
    // The limit includes array[0], which holds the result count, so 4 leaves room for three
    // numbers.
    int32_t count;
    std::vector<int32_t> array;  // array[0] first, then the slots written
    size_t position;
  } cases[] = {
      {"2,5-7,9", 10, {5, 2, 5, 6, 7, 9}, 7},
      {"5-3", 10, {0, 5}, 2},  // a is in its slot, but not counted
      {"1-10,20", 4, {9, 1, 2, 3}, 2},  // stops on the 10
      {"1,2,3", 3, {2, 1, 2}, 4},
      {"1,2", 10, {2, 1, 2}, 3},
      {"5-5,6", 10, {2, 5, 6}, 5},
      {"-2--1", 10, {2, -2, -1}, 5},
      {"", 10, {0}, 0},
      {"7", 1, {0}, 0},  // no slot at all
  };
  // In 1-10,20 with a limit of 4, the range adds 1 to 9 to the count although just 1, 2 and 3 fit.
  // Its upper end would be the next item, but the limit has been passed, so the count is 9 and the
  // returned pointer stays on the 10.
  for (const auto &c : cases) {
    // Sixteen slots are more than the largest limit of 10, so a write past the limit lands on a
    // canary and not outside the vector.
    std::vector<int32_t> array(16, canary);
    const char *end = read_int_list(c.text, c.count, array.data());
    EXPECT_EQ(static_cast<size_t>(end - c.text), c.position) << c.text;
    for (size_t i = 0; i < c.array.size(); ++i) EXPECT_EQ(array[i], c.array[i]) << c.text << " [" << i << "]";
    const size_t written = std::max<size_t>(c.array.size(), 1);
    for (size_t i = written; i < array.size(); ++i) EXPECT_EQ(array[i], canary) << c.text << " wrote [" << i << "]";
  }
}

// With no limit to stop at, the whole text is read and the numbers 1, 2, 3 and 7 are counted into
// array[0]. The next slot must stay as it was, so a caller can size its array first.
TEST(ReadIntList, CountZeroOnlyCounts) {
  int32_t array[2] = {0, 0x5A5A};
  EXPECT_EQ(*read_int_list("1-3,7", 0, array), '\0');
  EXPECT_EQ(array[0], 4);
  EXPECT_EQ(array[1], 0x5A5A);
}

// The distance between the two ends, 2147483647 + 2147483648 = 2^32 - 1, does not fit an int32_t.
// As with 1-10 above, a limit reached inside the range leaves the upper end out of the count.
TEST(ReadIntList, WidestRangeNeitherOverflowsNorWritesPastTheSlots) {
  int32_t array[3] = {0, 0x5A5A, 0x5A5A};
  read_int_list("-2147483648-2147483647", 0, array);  // counted, not stored
  EXPECT_EQ(array[1], 0x5A5A);
  read_int_list("-2147483648-2147483647", 3, array);
  EXPECT_EQ(array[0], -1) << "2^32 - 1 numbers, the low 32 bits of the count";
  EXPECT_EQ(array[1], INT32_MIN);
  EXPECT_EQ(array[2], INT32_MIN + 1);
}

}  // namespace
