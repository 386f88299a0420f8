// Character classes of all 256 byte values: ASCII as usual, the upper half as
// Latin-1, 0x80 to 0x9F in no class. class_space is the white space of every
// text routine of the stub.
#pragma once

#include <stdint.h>

enum char_class : uint8_t {
  class_upper = 0x01,
  class_lower = 0x02,
  class_digit = 0x04,
  class_control = 0x08,
  class_punct = 0x10,
  class_space = 0x20,       // 0x09 to 0x0D, 0x20 and 0xA0
  class_hex_letter = 0x40,  // A to F, a to f
  class_hard_space = 0x80,  // 0x20 and 0xA0
};

// Indexed by the unsigned byte value.
extern const uint8_t char_class_table[256];

inline bool is_white_space(char c) {
  return (char_class_table[static_cast<uint8_t>(c)] & class_space) != 0;
}

// Digit candidates of the number readers: decimal digits and hex letters.
inline bool is_digit_candidate(char c) {
  return (char_class_table[static_cast<uint8_t>(c)] & (class_digit | class_hex_letter)) != 0;
}
