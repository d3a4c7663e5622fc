// Jump-destination analysis: which code positions are instruction bytes and
// which are push data. Position p is the bit 0x80 >> (p % 8) of byte p / 8; a
// set bit marks push data.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace state::core::vm {

using bitvec = std::vector<uint8_t>;

// L / 8 + 5 bytes for L code bytes: the spare bytes take the marks of a final
// push whose data runs past the end of the code.
bitvec codeBitmap(std::span<const uint8_t> code);

inline void bitvecSet(bitvec& bits, uint64_t pos) {
  bits[pos / 8] |= static_cast<uint8_t>(0x80 >> (pos % 8));
}
// Marks the eight positions pos .. pos + 7.
inline void bitvecSet8(bitvec& bits, uint64_t pos) {
  const uint8_t a = static_cast<uint8_t>(0xff >> (pos % 8));
  bits[pos / 8] |= a;
  bits[pos / 8 + 1] |= static_cast<uint8_t>(~a);
}
// True when pos is an instruction byte.
inline bool codeSegment(const bitvec& bits, uint64_t pos) {
  return ((bits[pos / 8] >> (7 - pos % 8)) & 1) == 0;
}

}  // namespace state::core::vm
