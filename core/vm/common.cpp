/*
 * Helpers that bring 256-bit operands down to 64 bits without losing track of overflow, for memory
 * sizes and for reads that pad with zeros past the end of the data.
 */
#include "core/vm/common.h"

#include <algorithm>

namespace state::core::vm {

MemSize calcMemSize64WithUint(const Uint256& offset, uint64_t length) {
  if (length == 0) return {};
  if ((offset[1] | offset[2] | offset[3]) != 0) return {0, true};
  const uint64_t end = offset[0] + length;
  // The sum wrapped around if it is smaller than one of its terms.
  if (end < length) return {0, true};
  return {end, false};
}

MemSize calcMemSize64(const Uint256& offset, const Uint256& length) {
  // Checked first, because a length of 2^64 has a zero low word and would pass for an empty range.
  if ((length[1] | length[2] | length[3]) != 0) return {0, true};
  return calcMemSize64WithUint(offset, length[0]);
}

std::vector<uint8_t> getDataBig(std::span<const uint8_t> data, const Uint256& start,
                                const Uint256& size) {
  const uint64_t n = data.size();
  // Clipping the start to n keeps n - s from going below zero.
  const uint64_t s = (start[1] | start[2] | start[3]) != 0 ? n : std::min(start[0], n);
  // s + size, clipped to the data without wrapping.
  const uint64_t room = n - s;
  const uint64_t want = (size[1] | size[2] | size[3]) != 0 ? UINT64_MAX : size[0];
  // The result has the size's low 64 bits; callers have paid for that many.
  const uint64_t count = std::min({want, room, size[0]});
  std::vector<uint8_t> out(size[0]);
  std::copy_n(data.begin() + static_cast<ptrdiff_t>(s), count, out.begin());
  return out;
}

bool allZero(std::span<const uint8_t> b) {
  return std::all_of(b.begin(), b.end(), [](uint8_t x) { return x == 0; });
}

Uint64Value bigUint64(const Uint256& v) { return {v[0], (v[1] | v[2] | v[3]) != 0}; }

}  // namespace state::core::vm
