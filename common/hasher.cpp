// The process-wide hasher pool: a bounded lock-free queue of idle hashers.
#include "common/hasher.h"

#include <array>
#include <atomic>
#include <cstdio>

namespace state::common {

namespace {

// A bounded multi-producer multi-consumer queue: each slot carries a sequence
// number that tells producers and consumers whose turn it is, so a full or
// empty queue is reported at once instead of waited on.
class HasherQueue {
 public:
  HasherQueue() {
    for (size_t i = 0; i < kHasherPoolCapacity; ++i)
      slots_[i].seq.store(i, std::memory_order_relaxed);
  }

  bool TryPush(Hasher* h) {
    size_t pos = tail_.load(std::memory_order_relaxed);
    for (;;) {
      Slot& s = slots_[pos % kHasherPoolCapacity];
      size_t seq = s.seq.load(std::memory_order_acquire);
      auto diff = static_cast<std::ptrdiff_t>(seq) - static_cast<std::ptrdiff_t>(pos);
      if (diff == 0) {
        if (tail_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
          s.h = h;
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

  Hasher* TryPop() {
    size_t pos = head_.load(std::memory_order_relaxed);
    for (;;) {
      Slot& s = slots_[pos % kHasherPoolCapacity];
      size_t seq = s.seq.load(std::memory_order_acquire);
      auto diff = static_cast<std::ptrdiff_t>(seq) - static_cast<std::ptrdiff_t>(pos + 1);
      if (diff == 0) {
        if (head_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
          Hasher* h = s.h;
          s.seq.store(pos + kHasherPoolCapacity, std::memory_order_release);
          return h;
        }
      } else if (diff < 0) {
        return nullptr;  // empty
      } else {
        pos = head_.load(std::memory_order_relaxed);
      }
    }
  }

 private:
  struct alignas(64) Slot {
    std::atomic<size_t> seq;
    Hasher* h = nullptr;
  };
  std::array<Slot, kHasherPoolCapacity> slots_;
  alignas(64) std::atomic<size_t> tail_{0};
  alignas(64) std::atomic<size_t> head_{0};
};

// Used from any thread until exit, so never destroyed; the idle hashers stay
// reachable from it.
HasherQueue& Pool() {
  static HasherQueue* pool = new HasherQueue();
  return *pool;
}

}  // namespace

std::unique_ptr<Hasher> NewHasher() {
  if (Hasher* h = Pool().TryPop()) return std::unique_ptr<Hasher>(h);
  return std::make_unique<Hasher>();
}

void ReturnHasherToPool(std::unique_ptr<Hasher> h) {
  if (!h) return;
  if (Pool().TryPush(h.get())) {
    h.release();
    return;
  }
  std::fputs("Allowing Hasher to be garbage collected, pool is full\n", stdout);
}

std::pair<Hash, Error> HashData(std::span<const uint8_t> data) {
  struct Return {
    std::unique_ptr<Hasher> h;
    ~Return() { ReturnHasherToPool(std::move(h)); }
  } held{NewHasher()};
  Hash out;
  held.h->Sha.Reset();
  held.h->Sha.Write(data);
  held.h->Sha.Read(std::span<uint8_t>(out.data(), Hash::kLength));
  return {out, Error()};
}

}  // namespace state::common
