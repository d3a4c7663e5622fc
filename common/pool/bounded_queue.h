// BoundedQueue: a fixed-capacity lock-free queue for many producers and many
// consumers that never waits.
//
// The process-wide object pools (hashers, CBOR codecs) keep their idle objects
// in one: taking from an empty queue and putting into a full one fail at once,
// so a caller never blocks and the pool decides what to do (make a new object,
// drop the surplus).
//
// Each slot carries a sequence number that tells producers and consumers whose
// turn it is; the head and tail counters only ever grow.
//
// Thread-safety: TryPush and TryPop may be called from any thread.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <type_traits>

namespace state::common::pool {

template <class T, size_t Capacity>
class BoundedQueue {
  static_assert(Capacity > 0);
  static_assert(std::is_trivially_copyable_v<T>, "slots hold plain values (pointers)");

 public:
  BoundedQueue() {
    for (size_t i = 0; i < Capacity; ++i) slots_[i].seq.store(i, std::memory_order_relaxed);
  }
  BoundedQueue(const BoundedQueue&) = delete;
  BoundedQueue& operator=(const BoundedQueue&) = delete;

  static constexpr size_t capacity() { return Capacity; }

  // False, leaving the queue as it was, when it is full.
  bool TryPush(T v) {
    size_t pos = tail_.load(std::memory_order_relaxed);
    for (;;) {
      Slot& s = slots_[pos % Capacity];
      size_t seq = s.seq.load(std::memory_order_acquire);
      auto diff = static_cast<std::ptrdiff_t>(seq) - static_cast<std::ptrdiff_t>(pos);
      if (diff == 0) {
        if (tail_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
          s.v = v;
          s.seq.store(pos + 1, std::memory_order_release);
          return true;
        }
      } else if (diff < 0) {
        return false;  // full
      } else {
        pos = tail_.load(std::memory_order_relaxed);
      }
    }
  }

  // The oldest value, or false when the queue is empty.
  bool TryPop(T& out) {
    size_t pos = head_.load(std::memory_order_relaxed);
    for (;;) {
      Slot& s = slots_[pos % Capacity];
      size_t seq = s.seq.load(std::memory_order_acquire);
      auto diff = static_cast<std::ptrdiff_t>(seq) - static_cast<std::ptrdiff_t>(pos + 1);
      if (diff == 0) {
        if (head_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
          out = s.v;
          s.seq.store(pos + Capacity, std::memory_order_release);
          return true;
        }
      } else if (diff < 0) {
        return false;  // empty
      } else {
        pos = head_.load(std::memory_order_relaxed);
      }
    }
  }

 private:
  struct alignas(64) Slot {
    std::atomic<size_t> seq;
    T v{};
  };
  std::array<Slot, Capacity> slots_;
  alignas(64) std::atomic<size_t> tail_{0};
  alignas(64) std::atomic<size_t> head_{0};
};

}  // namespace state::common::pool
