// Bytes as a test failure shows them: printable ASCII as it is, everything
// else as \xNN.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

inline std::string visible(const char *bytes, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

inline std::string visible(const std::string &bytes) { return visible(bytes.data(), bytes.size()); }
