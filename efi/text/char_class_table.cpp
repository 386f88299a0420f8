/*
 * Expands a short list of byte ranges into the 256-entry table that is_white_space and
 * is_digit_candidate index. Each range carries a ready mix of class bits, classify finds the mix
 * for one byte, and CLASS_ROW asks it for sixteen consecutive bytes, so sixteen rows in ascending
 * order put every entry at its own byte value. To change a class, edit the ranges; the table
 * follows.
 */
#include "text/char_class.h"

namespace {

// Both ends are inclusive, so a single byte is a range with first equal to last.
struct class_range {
  uint8_t first;
  uint8_t last;
  uint8_t classes;
};

constexpr uint8_t control = class_control;
// Tab to carriage return are control bytes as well as white space; 0x20 and 0xA0 are not control
// bytes.
constexpr uint8_t space = class_control | class_space;
constexpr uint8_t hard_space = class_space | class_hard_space;
constexpr uint8_t punct = class_punct;
constexpr uint8_t digit = class_digit;
constexpr uint8_t upper_hex = class_upper | class_hex_letter;
constexpr uint8_t upper = class_upper;
constexpr uint8_t lower_hex = class_lower | class_hex_letter;
constexpr uint8_t lower = class_lower;

// Bytes not listed (0x80 to 0x9F) are in no class.
constexpr class_range ranges[] = {
    {0x00, 0x08, control},    {0x09, 0x0D, space},      {0x0E, 0x1F, control},
    {0x20, 0x20, hard_space}, {0x21, 0x2F, punct},      {0x30, 0x39, digit},
    {0x3A, 0x40, punct},      {0x41, 0x46, upper_hex},  {0x47, 0x5A, upper},
    {0x5B, 0x60, punct},      {0x61, 0x66, lower_hex},  {0x67, 0x7A, lower},
    {0x7B, 0x7E, punct},      {0x7F, 0x7F, control},    {0xA0, 0xA0, hard_space},
    {0xA1, 0xBF, punct},      {0xC0, 0xD6, upper},      {0xD7, 0xD7, punct},  // multiplication sign
    {0xD8, 0xDE, upper},      {0xDF, 0xDF, lower},      {0xE0, 0xF6, lower},  // sharp s, then lower
    {0xF7, 0xF7, punct},      {0xF8, 0xFF, lower},                            // division sign
};

// The ranges do not overlap, so their order does not matter. For 0x61 the range 0x61 to 0x66
// matches and gives 0x02 | 0x40 = 0x42.
constexpr uint8_t classify(unsigned byte) {
  for (const class_range &r : ranges) {
    if (byte >= r.first && byte <= r.last) return r.classes;
  }
  return 0;
}

}  // namespace

// Built at compile time from the ranges: constant data, no constructor.
#define CLASS_ROW(b)                                                                     \
  classify(b + 0x0), classify(b + 0x1), classify(b + 0x2), classify(b + 0x3),            \
      classify(b + 0x4), classify(b + 0x5), classify(b + 0x6), classify(b + 0x7),        \
      classify(b + 0x8), classify(b + 0x9), classify(b + 0xA), classify(b + 0xB),        \
      classify(b + 0xC), classify(b + 0xD), classify(b + 0xE), classify(b + 0xF)

extern const uint8_t char_class_table[256] = {
    CLASS_ROW(0x00), CLASS_ROW(0x10), CLASS_ROW(0x20), CLASS_ROW(0x30),
    CLASS_ROW(0x40), CLASS_ROW(0x50), CLASS_ROW(0x60), CLASS_ROW(0x70),
    CLASS_ROW(0x80), CLASS_ROW(0x90), CLASS_ROW(0xA0), CLASS_ROW(0xB0),
    CLASS_ROW(0xC0), CLASS_ROW(0xD0), CLASS_ROW(0xE0), CLASS_ROW(0xF0),
};

#undef CLASS_ROW

static_assert(classify(0x00) == class_control && classify(0x0B) == (class_control | class_space) &&
                  classify(0xA0) == (class_space | class_hard_space) && classify(0x85) == 0,
              "NUL is only a control byte; 0xA0 is white space; C1 controls have no class");
