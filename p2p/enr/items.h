// RLP items of a record written and read in place, inside one byte buffer,
// so that records are built and parsed without a buffer per item. Used only
// by the record's own code.
//
// The reader applies the RLP coder's rules and reports its errors: a header
// or content running past its list (ErrElemTooLarge), a size in long form
// below 56 or with a leading zero byte (ErrCanonSize), a single byte below
// 0x80 written as a string (ErrCanonSize), integers with leading zeros
// (ErrCanonInt) or above 64 bits (ErrUintOverflow), a list where a string
// belongs (ErrExpectedString).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "rlp/errors.h"
#include "rlp/raw.h"

namespace state::p2p::enr::items {

using common::errors::Error;

// The length of b's string header: 0 for a single byte below 0x80.
inline size_t StringHeadSize(std::span<const uint8_t> b) {
  if (b.size() == 1 && b[0] < 0x80) return 0;
  return rlp::HeadSize(b.size());
}

// Appends b as an RLP string; returns its header length.
inline size_t AppendString(std::vector<uint8_t>& out, std::span<const uint8_t> b) {
  size_t h = StringHeadSize(b);
  if (h > 0) {
    uint8_t head[9];
    out.insert(out.end(), head, head + rlp::PutHead(head, 0x80, 0xB7, b.size()));
  }
  out.insert(out.end(), b.begin(), b.end());
  return h;
}
inline size_t AppendString(std::vector<uint8_t>& out, std::string_view s) {
  return AppendString(
      out, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
}

inline void AppendListHead(std::vector<uint8_t>& out, uint64_t payload) {
  uint8_t head[9];
  out.insert(out.end(), head, head + rlp::PutHead(head, 0xC0, 0xF7, payload));
}

// The encoding of an unsigned integer.
class UintItem {
 public:
  explicit UintItem(uint64_t v) {
    if (v == 0) {
      b_[0] = 0x80;
      n_ = 1;
    } else if (v < 0x80) {
      b_[0] = static_cast<uint8_t>(v);
      n_ = 1;
    } else {
      n_ = 1 + rlp::PutInt(b_ + 1, v);
      b_[0] = static_cast<uint8_t>(0x80 + n_ - 1);
    }
  }
  std::span<const uint8_t> bytes() const { return {b_, n_}; }
  size_t size() const { return n_; }

 private:
  uint8_t b_[9];
  size_t n_;
};

// One item found in a buffer: its kind, where its content starts and how
// long it is (a single byte is its own content).
struct Item {
  rlp::Kind kind;
  size_t content;
  size_t size;
  size_t end() const { return content + size; }
};

// The item at pos of a list whose content ends at end. REQUIRES: pos < end <= b.size().
Error ReadItem(std::span<const uint8_t> b, size_t pos, size_t end, Item& it);
// An item read as a byte string: lists and non-canonical single bytes refused.
Error CheckString(std::span<const uint8_t> b, const Item& it);
// An item read as an unsigned 64-bit integer.
Error ReadUint(std::span<const uint8_t> b, const Item& it, uint64_t& v);

}  // namespace state::p2p::enr::items
