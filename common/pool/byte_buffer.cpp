/*
 * Changes the buffer's length, moving to a larger array through Grow when the spare capacity is
 * too small. Every path keeps size_ <= capacity_, so capacity_ - size_ cannot wrap.
 */
#include "common/pool/byte_buffer.h"

#include <algorithm>
#include <cstring>

namespace state::common::pool {

ByteBuffer::ByteBuffer(size_t capacity)
    : data_(capacity > 0 ? new uint8_t[capacity]() : nullptr), capacity_(capacity) {}

void ByteBuffer::Resize(size_t n) {
  if (n <= capacity_) {
    size_ = n;
    return;
  }
  // Grow copies only size_ bytes, so the length is raised first to carry over the bytes between
  // the old length and the capacity.
  size_ = capacity_;
  AppendZeros(n - capacity_);
}

void ByteBuffer::Append(std::span<const uint8_t> b) {
  if (b.empty()) return;
  if (b.size() > capacity_ - size_) Grow(size_ + b.size());
  std::memcpy(data_.get() + size_, b.data(), b.size());
  size_ += b.size();
}

void ByteBuffer::AppendZeros(size_t n) {
  if (n == 0) return;
  if (n > capacity_ - size_) {
    Grow(size_ + n);  // the new bytes come zeroed
  } else {
    std::memset(data_.get() + size_, 0, n);
  }
  size_ += n;
}

void ByteBuffer::Grow(size_t n) {
  // Doubling keeps many small appends from copying the array each time; n decides when the
  // capacity is 0.
  size_t cap = std::max(n, capacity_ * 2);
  std::unique_ptr<uint8_t[]> grown(new uint8_t[cap]());
  if (size_ > 0) std::memcpy(grown.get(), data_.get(), size_);
  data_ = std::move(grown);
  capacity_ = cap;
}

}  // namespace state::common::pool
