// ByteBuffer: one growable byte array with a length and a capacity, the unit
// the buffer pools hand out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace state::common::pool {

// Unlike std::vector, lengthening within the capacity keeps whatever bytes are
// there (that is what makes a reused buffer cheap); only bytes added by growing
// the capacity are zero. Not synchronised: one owner at a time.
class ByteBuffer {
 public:
  ByteBuffer() = default;
  // Length 0 and the given capacity, all bytes zero.
  explicit ByteBuffer(size_t capacity);
  ByteBuffer(ByteBuffer&&) noexcept = default;
  ByteBuffer& operator=(ByteBuffer&&) noexcept = default;
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;

  uint8_t* data() { return data_.get(); }
  const uint8_t* data() const { return data_.get(); }
  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  // REQUIRES: i < size().
  uint8_t& operator[](size_t i) { return data_[i]; }
  const uint8_t& operator[](size_t i) const { return data_[i]; }
  uint8_t* begin() { return data(); }
  uint8_t* end() { return data() + size_; }
  const uint8_t* begin() const { return data(); }
  const uint8_t* end() const { return data() + size_; }
  // The first size() bytes. Valid until the buffer grows, is moved or is handed back.
  std::span<uint8_t> bytes() { return {data(), size_}; }
  std::span<const uint8_t> bytes() const { return {data(), size_}; }

  // Sets the length to n. Within the capacity no byte changes; beyond it the
  // length first becomes the capacity and the missing bytes are appended as
  // zeros (the array grows).
  void Resize(size_t n);
  // Appends bytes (which must not lie inside this buffer), growing as needed.
  void Append(std::span<const uint8_t> b);
  // Appends n zero bytes, growing as needed.
  void AppendZeros(size_t n);

 private:
  // Makes room for at least n bytes: at least doubles, copies the length's
  // bytes, zeroes the rest.
  void Grow(size_t n);

  std::unique_ptr<uint8_t[]> data_;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

}  // namespace state::common::pool
