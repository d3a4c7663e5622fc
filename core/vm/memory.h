// The byte-addressed memory of one frame. Its length is always a multiple of
// 32: the interpreter loop charges gas for growth and then calls Resize, so
// the writes below only check that their range was sized first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/u256/uint256.h"

namespace state::core::vm {

class Memory {
 public:
  // Copies the first size bytes of value (fewer when value is shorter; the
  // rest keeps its content) to offset. Size 0 does nothing at any offset; a
  // range past the length is a fatal stop ("invalid memory: store empty").
  void Set(uint64_t offset, uint64_t size, std::span<const uint8_t> value);
  // src followed by zero bytes up to size at offset (src no longer than size);
  // the same fatal stop past the length.
  void SetPadded(uint64_t offset, uint64_t size, std::span<const uint8_t> src);
  // The 32 big-endian bytes of v at offset; the same fatal stop past the length.
  void Set32(uint64_t offset, const common::u256::Uint256& v);
  // Extends with zero bytes to exactly size when shorter.
  void Resize(uint64_t size) {
    if (store_.size() < size) store_.resize(size);
  }
  // Empty for size 0 or an offset at or past the length; otherwise size bytes
  // from offset. A range that starts inside and runs past the length is a
  // fatal stop ("invalid memory: read past the end"): memory is sized first.
  std::vector<uint8_t> GetCopy(int64_t offset, int64_t size) const;
  // As GetCopy, a view valid until the memory next grows.
  std::span<const uint8_t> GetPtr(int64_t offset, int64_t size) const;

  size_t Len() const { return store_.size(); }
  std::span<const uint8_t> Data() const { return store_; }
  // Empties the memory for a new frame, keeping its buffer.
  void Reset() {
    store_.clear();
    lastGasCost = 0;
  }

  // Debugging aid on standard output: "### mem %d bytes ###", one "%03d: % x"
  // line per 32-byte row (or "-- empty --"), then 20 '#'.
  void Print() const;

  // The memory gas charged so far for this memory.
  uint64_t lastGasCost = 0;

 private:
  std::vector<uint8_t> store_;
};

}  // namespace state::core::vm
