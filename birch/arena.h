// A per-transaction bump allocator for the keys and values that nodes copy
// out of pages (assembled prefix + suffix keys, dereferenced entries, caller
// values).
//
// Memory handed out never moves and stays valid until Reset or destruction;
// nothing is freed one piece at a time. Not thread-safe (one writer).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace state::birch {

class Arena {
 public:
  explicit Arena(size_t block_size = 64 * 1024) : block_size_(block_size) {}
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  // n uninitialised bytes (possibly nullptr when n == 0).
  uint8_t* Alloc(size_t n);
  // A copy of b.
  std::span<const uint8_t> Copy(std::span<const uint8_t> b);
  // a followed by b in one piece.
  std::span<const uint8_t> Concat(std::span<const uint8_t> a, std::span<const uint8_t> b);
  // Drops every piece handed out.
  void Reset();
  // Bytes held in blocks.
  size_t Held() const { return held_; }

 private:
  size_t block_size_;
  std::vector<std::unique_ptr<uint8_t[]>> blocks_;
  uint8_t* cur_ = nullptr;
  size_t left_ = 0;
  size_t held_ = 0;
};

}  // namespace state::birch
