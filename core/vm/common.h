// Small helpers shared by the instructions and the gas functions: memory-size
// arithmetic, zero-padded slices of call data and code, and word-count rules.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "common/u256/uint256.h"

namespace state::core::vm {

using common::u256::Uint256;

// A byte count with an overflow flag (the size is 0 on overflow).
struct MemSize {
  uint64_t size = 0;
  bool overflow = false;
};

// offset + length as the end of a memory range. Length 0 is (0, no overflow)
// whatever the offset; otherwise a length or offset of 2^64 or more, or a
// wrapping sum, overflows.
MemSize calcMemSize64(const Uint256& offset, const Uint256& length);
// The same with a fixed length (1 or 32 for the byte and word stores).
MemSize calcMemSize64WithUint(const Uint256& offset, uint64_t length);

// size bytes of data from start, zero-padded past the end of data.
// REQUIRES: size fits the memory the caller has paid for.
std::vector<uint8_t> getDataBig(std::span<const uint8_t> data, const Uint256& start,
                                const Uint256& size);

// True when every byte is 0 (also for no bytes).
bool allZero(std::span<const uint8_t> b);

struct Uint64Value {
  uint64_t value;  // the low 64 bits
  bool overflow;   // the word does not fit in 64 bits
};
Uint64Value bigUint64(const Uint256& v);

// The number of 32-byte words of size bytes; 2^59 above 2^64 - 32.
constexpr uint64_t toWordSize(uint64_t size) {
  if (size > UINT64_MAX - 31) return UINT64_MAX / 32 + 1;
  return (size + 31) / 32;
}

}  // namespace state::core::vm
