/*
 * Puts scan upward from the shared hint and takes scan downward from it, so recently returned
 * hashers tend to be found first.
 */
#include "trie/hasher_pool.h"

namespace state::trie {

hasher* hasherSlots::TryTake() {
  size_t start = hint_.load(std::memory_order_relaxed);
  for (size_t i = 0; i < kCapacity; ++i) {
    // Adding kCapacity keeps the unsigned difference from going below zero: start 0, i 1 gives
    // slot 127.
    std::atomic<hasher*>& s = slots_[(start + kCapacity - i) % kCapacity];
    if (s.load(std::memory_order_relaxed) == nullptr) continue;
    // Null here means another thread emptied the slot after the load, so the scan moves on.
    if (hasher* h = s.exchange(nullptr, std::memory_order_acquire)) return h;
  }
  return nullptr;
}

bool hasherSlots::TryPut(hasher* h) {
  size_t start = hint_.load(std::memory_order_relaxed);
  for (size_t i = 0; i < kCapacity; ++i) {
    size_t at = (start + i) % kCapacity;
    hasher* expected = nullptr;
    if (slots_[at].load(std::memory_order_relaxed) != nullptr) continue;
    // Release pairs with the acquire in TryTake: the next holder sees everything written to h
    // before it was put back.
    if (slots_[at].compare_exchange_strong(expected, h, std::memory_order_release,
                                           std::memory_order_relaxed)) {
      hint_.store(at, std::memory_order_relaxed);
      return true;
    }
  }
  return false;
}

}  // namespace state::trie
