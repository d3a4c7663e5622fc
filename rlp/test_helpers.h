// Helpers shared by the rlp tests: hex text to bytes and back, and sources
// that hide their length or deliver bytes in small pieces.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "rlp/io.h"

namespace state::rlp::testing {

// Bytes of hex text; spaces are ignored, "0x" and upper case allowed.
inline std::vector<uint8_t> Hex(std::string_view s) {
  if (s.starts_with("0x") || s.starts_with("0X")) s.remove_prefix(2);
  std::vector<uint8_t> out;
  int hi = -1;
  for (char c : s) {
    int v;
    if (c >= '0' && c <= '9') {
      v = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      v = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      v = c - 'A' + 10;
    } else {
      continue;
    }
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(static_cast<uint8_t>(hi * 16 + v));
      hi = -1;
    }
  }
  return out;
}

inline std::string ToHex(std::span<const uint8_t> b) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (uint8_t c : b) {
    s += digits[c >> 4];
    s += digits[c & 15];
  }
  return s;
}

// A source of unknown length (no single-byte reads, not in memory) that
// hands out at most `step` bytes per read.
class PieceReader final : public Reader {
 public:
  explicit PieceReader(std::vector<uint8_t> data, size_t step = 1 << 20)
      : data_(std::move(data)), step_(step) {}
  std::pair<size_t, Error> Read(std::span<uint8_t> b) override {
    if (b.empty()) return {0, Error()};
    if (pos_ == data_.size()) return {0, ErrEOF};
    size_t n = std::min({b.size(), step_, data_.size() - pos_});
    std::memcpy(b.data(), data_.data() + pos_, n);
    pos_ += n;
    return {n, Error()};
  }
  size_t Pos() const { return pos_; }

 private:
  std::vector<uint8_t> data_;
  size_t step_;
  size_t pos_ = 0;
};

// A writer that appends to a byte list.
class VectorWriter final : public Writer {
 public:
  std::pair<size_t, Error> Write(std::span<const uint8_t> b) override {
    out.insert(out.end(), b.begin(), b.end());
    return {b.size(), Error()};
  }
  std::vector<uint8_t> out;
};

}  // namespace state::rlp::testing
