// HistoryIndexBytes: the value of the history buckets "hAT" and "hST", the
// ascending list of block numbers at which one account or storage slot
// changed.
//
// Layout (little-endian):
//   bytes 0..3   N, the number of items
//   bytes 4..7   N4, the number of 4-byte items
//   then N4 4-byte items, then N - N4 8-byte items.
// Values below 2^32 - 1 are 4-byte items, 2^32 - 1 and above 8-byte items;
// since values only grow, the 4-byte items come first. The empty index is 8
// zero bytes. A well-formed index is exactly 8 + 4*N4 + 8*(N - N4) bytes long
// with N4 <= N.
//
// Damaged input: Search answers (0, false) and Decode returns an error for an
// index whose counts do not fit its length; Len reads only the bytes present.
// Append and Remove stop the process on such an index, and Append of a value
// below the last item does too: writing on would corrupt the stored list.
//
// Not thread-safe; a value like the byte vector it owns.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "common/errors/error.h"

namespace state::common::dbutils {

// Width of each count.
inline constexpr size_t LenBytes = 4;
// Width of a long item.
inline constexpr size_t ItemLen = 8;

class HistoryIndexBytes {
 public:
  // An empty byte string (not a valid index; see WrapHistoryIndex).
  HistoryIndexBytes() = default;
  explicit HistoryIndexBytes(std::vector<uint8_t> bytes) : b_(std::move(bytes)) {}

  // N, read from bytes 0..3; 0 when fewer than 4 bytes are present.
  uint32_t Len() const;
  // Adds v as the last item. Fatal when the index is malformed, when v is
  // below the last item, or when N would overflow.
  HistoryIndexBytes& Append(uint64_t v);
  // Walks the items from the last: drops those equal to v, keeps larger ones,
  // stops at the first smaller one. Fatal when the index is malformed.
  HistoryIndexBytes& Remove(uint64_t v);
  // (the first item >= v, true), or (0, false) when there is none or the
  // index is malformed or empty.
  std::pair<uint64_t, bool> Search(uint64_t v) const;
  // All items in order. 8 bytes or fewer give an empty list (whatever the
  // counts say) and no error; a longer malformed index gives an error.
  std::pair<std::vector<uint64_t>, errors::Error> Decode() const;

  // The encoded bytes, to be stored back under the key.
  const std::vector<uint8_t>& Bytes() const { return b_; }
  std::vector<uint8_t> Release() && { return std::move(b_); }

 private:
  std::vector<uint8_t> b_;
};

// The bytes as read from a history bucket (empty when the key was missing).
// An empty input gives a new empty index: 8 zero bytes, with room for 16.
HistoryIndexBytes WrapHistoryIndex(std::vector<uint8_t> bytes);
HistoryIndexBytes WrapHistoryIndex(std::span<const uint8_t> bytes);

}  // namespace state::common::dbutils
