// WriteOnce<T>: a cache cell that is filled at most once and then only read,
// from any number of threads, without a lock.
//
// The cell's state word moves from empty to writing (one thread has claimed
// it) to full (the value is published). Store claims an empty cell, writes
// the value and publishes it with release order; Load acquires, so a reader
// that sees a value sees all of it. A thread whose Store loses the claim to
// another keeps its own value, which for a cache of a pure function of
// immutable data is equal to the one stored. A reader that comes while the
// value is being written sees an empty cell and computes the value itself.
//
// Used for the hash, size and sender caches of transactions and blocks.
// T is small and trivially copyable (a hash, an address, a size).
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <type_traits>

namespace state::core::types {

template <class T>
class WriteOnce {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  WriteOnce() = default;
  WriteOnce(const WriteOnce&) = delete;
  WriteOnce& operator=(const WriteOnce&) = delete;

  // The stored value; nothing while the cell is empty or being written.
  std::optional<T> Load() const {
    if (state_.load(std::memory_order_acquire) != kFull) return std::nullopt;
    return value_;
  }

  // Stores v when the cell is still empty; does nothing when another store
  // has claimed it. Returns v either way.
  const T& Store(const T& v) {
    uint8_t expected = kEmpty;
    if (state_.compare_exchange_strong(expected, kWriting, std::memory_order_relaxed)) {
      value_ = v;
      state_.store(kFull, std::memory_order_release);
    }
    return v;
  }

  // Empties the cell. REQUIRES: no other thread uses the cell meanwhile (the
  // owner is being overwritten as a whole).
  void Reset() { state_.store(kEmpty, std::memory_order_relaxed); }

 private:
  static constexpr uint8_t kEmpty = 0;
  static constexpr uint8_t kWriting = 1;
  static constexpr uint8_t kFull = 2;

  std::atomic<uint8_t> state_{kEmpty};
  T value_{};
};

}  // namespace state::core::types
