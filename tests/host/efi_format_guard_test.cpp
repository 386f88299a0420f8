// UTF-16 texts without a terminator, as the firmware hands over load options:
// the text ends right below an inaccessible page, so a formatter that reads a
// unit past the point where the precision stops it faults at once. The output
// must be the same as for the same units followed by a 0 unit.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "text/format_text.h"
#include "visible_bytes.h"

namespace {

// Two pages, the second PROT_NONE; place() copies units so that the last one
// ends exactly where the second page begins.
struct guarded_pages {
  char *base = nullptr;
  size_t page = 0;

  guarded_pages() {
    page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void *p = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return;
    base = static_cast<char *>(p);
    if (mprotect(base + page, page, PROT_NONE) != 0) {
      munmap(base, 2 * page);
      base = nullptr;
    }
  }
  ~guarded_pages() {
    if (base != nullptr) munmap(base, 2 * page);
  }
  guarded_pages(const guarded_pages &) = delete;
  guarded_pages &operator=(const guarded_pages &) = delete;

  const char16_t *place(const std::u16string &units) {
    char *const end = base + page;
    char *const start = end - units.size() * sizeof(char16_t);
    memcpy(start, units.data(), units.size() * sizeof(char16_t));
    return reinterpret_cast<const char16_t *>(start);
  }
};

struct formatted {
  int32_t result;
  std::string stored;  // up to the terminator
};

formatted run(uint32_t size, const char *format, int32_t precision, const char16_t *text) {
  char buffer[64];
  memset(buffer, 0x55, sizeof buffer);
  const int32_t n = format_text(buffer, size, format, precision, text);
  if (size == 0) return {n, ""};
  return {n, std::string(buffer, strnlen(buffer, size))};
}

struct guard_case {
  const char *what;
  std::u16string units;  // no terminator
  int32_t precision;
  const char *expected;  // the whole text
};

// Every precision here stops the walk within the units given: at their end,
// or (for a high surrogate last) before a 4-byte pair would fit.
const guard_case guard_cases[] = {
    {"ascii, the precision at the page", u"ab", 2, "ab"},
    {"ascii, one short", u"ab", 1, "a"},
    {"ascii, precision 0", u"ab", 0, ""},
    {"two-byte units", u"\u00E9\u00E9", 4, "\xC3\xA9\xC3\xA9"},
    {"two-byte unit, no room for the second", u"\u00E9\u00E9", 3, "\xC3\xA9"},
    {"three-byte unit last", u"a\u20AC", 4, "a\xE2\x82\xAC"},
    {"three-byte unit last, no room for it", u"a\u20AC", 3, "a"},
    {"pair ending at the page", u"a\xD83D\xDE00", 5, "a\xF0\x9F\x98\x80"},
    {"pair ending at the page, three bytes of room", u"a\xD83D\xDE00", 4, "a"},
    {"pair ending at the page, one byte of room", u"a\xD83D\xDE00", 2, "a"},
    {"high surrogate last, precision before it", u"a\xD83D", 1, "a"},
    {"high surrogate last, one byte of room", u"a\xD83D", 2, "a"},
    {"high surrogate last, two bytes of room", u"a\xD83D", 3, "a"},
    {"high surrogate last, three bytes of room", u"a\xD83D", 4, "a"},
    {"two high surrogates, the second last", u"\xD83D\xD83D", 3, ""},
    {"lone high surrogate, then a unit at the page", u"\xD83D" u"A", 4, "\xEF\xBF\xBD" "A"},
    {"lone low surrogate last", u"a\xDE00", 4, "a\xEF\xBF\xBD"},
    {"lone low surrogate last, no room for it", u"a\xDE00", 3, "a"},
    {"mixed text ending at the page", u"x\u20AC\xD83D\xDE00\u07FF", 10,
     "x\xE2\x82\xAC\xF0\x9F\x98\x80\xDF\xBF"},
};

TEST(FormatPageGuard, UnterminatedTextEndingAtAnInaccessiblePage) {
  guarded_pages pages;
  ASSERT_NE(pages.base, nullptr) << "mmap or mprotect failed";
  for (const guard_case &c : guard_cases) {
    SCOPED_TRACE(c.what);
    const char16_t *text = pages.place(c.units);
    const char16_t *terminated = c.units.c_str();
    const formatted whole = run(64, "%.*ls", c.precision, text);
    EXPECT_EQ(whole.result, static_cast<int32_t>(strlen(c.expected)));
    EXPECT_EQ(visible(whole.stored), visible(c.expected));

    // Every buffer size, and a width on each side: the same bytes as for the
    // terminated copy of the units.
    for (uint32_t size = 0; size <= strlen(c.expected) + 1; ++size) {
      const formatted cut = run(size, "%.*ls", c.precision, text);
      const formatted want = run(size, "%.*ls", c.precision, terminated);
      EXPECT_EQ(cut.result, want.result) << "size " << size;
      EXPECT_EQ(visible(cut.stored), visible(want.stored)) << "size " << size;
    }
    for (const char *format : {"%12.*ls|", "%-12.*ls|"}) {
      const formatted padded = run(64, format, c.precision, text);
      const formatted want = run(64, format, c.precision, terminated);
      EXPECT_EQ(padded.result, want.result) << format;
      EXPECT_EQ(visible(padded.stored), visible(want.stored)) << format;
    }
  }
}

TEST(FormatPageGuard, TheLoadOptionsConversion) {
  // load options "ab": the buffer is length + 1 bytes, the precision length.
  guarded_pages pages;
  ASSERT_NE(pages.base, nullptr) << "mmap or mprotect failed";
  char buffer[8];
  EXPECT_EQ(format_text(buffer, 8, "%.2ls", pages.place(u"ab")), 2);
  EXPECT_STREQ(buffer, "ab");
  EXPECT_EQ(format_text(buffer, 3, "%.*ls", 2, pages.place(u"ab")), 2);
  EXPECT_STREQ(buffer, "ab");
}

// %lc writes its one unit like a text of that unit; the same unit alone at the
// page under %.*ls with the precision of the %lc output gives the same bytes,
// save a high surrogate, which a text takes only with room for a pair.
struct character_case {
  char16_t unit;
  const char *as_character;
  const char *as_text_at_the_page;
};

const character_case character_cases[] = {
    {u'A', "A", "A"},
    {0x7F, "\x7F", "\x7F"},
    {0xE9, "\xC3\xA9", "\xC3\xA9"},
    {0x7FF, "\xDF\xBF", "\xDF\xBF"},
    {0x20AC, "\xE2\x82\xAC", "\xE2\x82\xAC"},
    {0xFFFF, "\xEF\xBF\xBF", "\xEF\xBF\xBF"},
    {0xD83D, "\xEF\xBF\xBD", ""},
    {0xDBFF, "\xEF\xBF\xBD", ""},
    {0xDE00, "\xEF\xBF\xBD", "\xEF\xBF\xBD"},
};

TEST(FormatPageGuard, OneUnitAsCharacterAndAsTextAtThePage) {
  guarded_pages pages;
  ASSERT_NE(pages.base, nullptr) << "mmap or mprotect failed";
  for (const character_case &c : character_cases) {
    SCOPED_TRACE(static_cast<unsigned>(c.unit));
    char buffer[16];
    EXPECT_EQ(format_text(buffer, sizeof buffer, "%lc", c.unit),
              static_cast<int32_t>(strlen(c.as_character)));
    EXPECT_EQ(visible(buffer), visible(c.as_character));

    const char16_t *text = pages.place(std::u16string(1, c.unit));
    const formatted as_text =
        run(64, "%.*ls", static_cast<int32_t>(strlen(c.as_character)), text);
    EXPECT_EQ(as_text.result, static_cast<int32_t>(strlen(c.as_text_at_the_page)));
    EXPECT_EQ(visible(as_text.stored), visible(c.as_text_at_the_page));
  }
}

}  // namespace
