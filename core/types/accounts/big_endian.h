// Minimal big-endian forms of the record's integers (internal).
#pragma once

#include <bit>
#include <cstdint>

namespace state::core::types::accounts::detail {

// Bytes of the minimal big-endian form of v (0 for 0).
inline size_t MinimalLength(uint64_t v) { return (64 - std::countl_zero(v) + 7) / 8; }

// Writes the minimal form of v at out; returns its length.
inline size_t PutMinimal(uint8_t* out, uint64_t v) {
  const size_t n = MinimalLength(v);
  for (size_t i = n; i-- > 0;) {
    out[i] = static_cast<uint8_t>(v);
    v >>= 8;
  }
  return n;
}

}  // namespace state::core::types::accounts::detail
