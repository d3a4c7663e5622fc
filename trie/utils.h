// Small helpers of the trie: a writer over a fixed byte array and a sortable
// list of byte strings.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <utility>
#include <vector>

#include "common/errors/error.h"
#include "rlp/io.h"

namespace state::trie {

using common::errors::Error;

// A writer over a caller's byte array. Short encodings are written into
// fixed buffers through it; a write that does not fit is cut short but still
// counted in full, so the caller learns the length it would have needed.
class ByteArrayWriter final : public rlp::Writer {
 public:
  std::span<uint8_t> dest;
  size_t pos = 0;

  // REQUIRES: dest outlives the writes.
  void Setup(std::span<uint8_t> d, size_t p) {
    dest = d;
    pos = p;
  }

  // Copies what fits of data at pos, advances pos by data.size() and returns
  // data.size() with no error.
  std::pair<size_t, Error> Write(std::span<const uint8_t> data) override {
    if (pos < dest.size()) {
      size_t n = std::min(data.size(), dest.size() - pos);
      if (n > 0) std::memcpy(dest.data() + pos, data.data(), n);
    }
    pos += data.size();
    return {data.size(), Error()};
  }
};

// Byte strings in bytewise lexicographic order (a proper prefix first), for
// any sort that goes through Len, Less and Swap.
class sortable : public std::vector<std::vector<uint8_t>> {
 public:
  using std::vector<std::vector<uint8_t>>::vector;

  size_t Len() const { return size(); }
  bool Less(size_t i, size_t j) const {
    const auto& a = (*this)[i];
    const auto& b = (*this)[j];
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
  }
  void Swap(size_t i, size_t j) { std::swap((*this)[i], (*this)[j]); }
};

}  // namespace state::trie
