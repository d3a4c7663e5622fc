// Fixed-bit ranges of the walks.
#include "ethdb/walk.h"

#include <algorithm>
#include <cstring>

namespace state::ethdb {

// Adding 7 rounds the byte count up: 12 bits give 2 bytes and mask 0xF0. Zero bits give 0 bytes
// with mask 0xFF, so users must test bytes before touching a last byte.
FixedBits::FixedBits(unsigned bits)
    : bytes((bits + 7) / 8),
      mask(bits % 8 == 0 ? uint8_t{0xFF} : static_cast<uint8_t>(0xFF << (8 - bits % 8))) {}

bool MatchesFixed(ByteView k, ByteView start, const FixedBits& fb) {
  // Without this return, head would wrap around to a huge size.
  if (fb.bytes == 0) return true;
  const size_t head = fb.bytes - 1;
  if (head > 0 && std::memcmp(k.data(), start.data(), head) != 0) return false;
  return (k[head] & fb.mask) == (start[head] & fb.mask);
}

int CompareToRange(ByteView k, ByteView start, const FixedBits& fb) {
  if (fb.bytes == 0) return 0;
  const size_t head = fb.bytes - 1;
  const size_t n = std::min(k.size(), head);
  if (n > 0) {
    // memcmp orders bytes as unsigned, as the cursors' key order requires.
    if (int c = std::memcmp(k.data(), start.data(), n)) return c;
  }
  if (k.size() <= head) return -1;  // all it has is equal: below the range
  const int a = k[head] & fb.mask, b = start[head] & fb.mask;
  return a < b ? -1 : (a > b ? 1 : 0);
}

Error CheckRanges(std::span<const Bytes> startkeys, std::span<const unsigned> fixedbits) {
  // The empty case matters because MultiWalkCursor reads element 0 of both lists straight after
  // this check.
  if (startkeys.empty() || startkeys.size() != fixedbits.size()) return ErrMultiWalkRanges;
  for (size_t i = 0; i < startkeys.size(); ++i) {
    if (startkeys[i].size() < FixedBits(fixedbits[i]).bytes) return ErrShortStartKey;
  }
  return Error();
}

}  // namespace state::ethdb
