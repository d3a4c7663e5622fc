// Bump allocation in stable blocks; see arena.h.
#include "birch/arena.h"

#include <cstring>

namespace state::birch {

uint8_t* Arena::Alloc(size_t n) {
  if (n > left_) {
    // Large pieces get a block of their own so the current block keeps its room.
    size_t size = n > block_size_ / 4 ? n : block_size_;
    blocks_.emplace_back(new uint8_t[size == 0 ? 1 : size]);
    held_ += size;
    uint8_t* b = blocks_.back().get();
    if (size != n) {
      cur_ = b + n;
      left_ = size - n;
    }
    return b;
  }
  uint8_t* p = cur_;
  cur_ += n;
  left_ -= n;
  return p;
}

std::span<const uint8_t> Arena::Copy(std::span<const uint8_t> b) {
  uint8_t* p = Alloc(b.size());
  if (!b.empty()) std::memcpy(p, b.data(), b.size());
  return {p, b.size()};
}

std::span<const uint8_t> Arena::Concat(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  uint8_t* p = Alloc(a.size() + b.size());
  if (!a.empty()) std::memcpy(p, a.data(), a.size());
  if (!b.empty()) std::memcpy(p + a.size(), b.data(), b.size());
  return {p, a.size() + b.size()};
}

void Arena::Reset() {
  blocks_.clear();
  cur_ = nullptr;
  left_ = 0;
  held_ = 0;
}

}  // namespace state::birch
