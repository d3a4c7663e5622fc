// The slots that keep idle node hashers between jobs.
//
// A fixed array of 128 slots, each empty or holding one idle hasher. Taking
// swaps a held hasher out of a slot, giving back swaps one into an empty slot;
// neither waits for another thread. Under contention a scan may miss a slot
// that changes behind it: then a taker makes a new hasher or a giver drops
// one, which only costs an allocation.
//
// Thread-safety: TryTake and TryPut may be called from any thread.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>

namespace state::trie {

class hasher;

class hasherSlots {
 public:
  static constexpr size_t kCapacity = 128;

  // An idle hasher, or null when none is held.
  hasher* TryTake();
  // Keeps h and returns true, or returns false when every slot is taken.
  bool TryPut(hasher* h);

 private:
  std::array<std::atomic<hasher*>, kCapacity> slots_{};
  // Where the last put went: the next take looks there first, so the usual
  // take-then-give-back of one thread touches a single slot.
  std::atomic<size_t> hint_{0};
};

}  // namespace state::trie
