// Test helpers: byte strings from hexadecimal text and from repeated bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace state::common::changeset::testbytes {

// Hex digits, spaces ignored.
inline std::vector<uint8_t> Hex(std::string_view h) {
  std::string d;
  for (char c : h)
    if (c != ' ') d += c;
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < d.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoul(d.substr(i, 2), nullptr, 16)));
  }
  return out;
}

inline std::vector<uint8_t> Repeat(size_t n, uint8_t b) { return std::vector<uint8_t>(n, b); }

inline std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace state::common::changeset::testbytes
