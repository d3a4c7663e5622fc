// Sstack: the heap array of a Prque, kept in blocks of 4096 slots so that
// growing never moves the entries already stored, with a callback that is told
// every change of an entry's position.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace state::common::prque {

// One queued entry.
template <class V>
struct Item {
  V value;
  int64_t priority;
};

// Told a value's new position in the heap array whenever it changes, and -1
// when the value leaves the queue. Runs on the calling thread, inside the
// queue operation; it must not touch the queue.
template <class V>
using SetIndexCallback = std::function<void(const V& value, int64_t index)>;

// Not synchronised: one thread at a time.
template <class V>
class Sstack {
 public:
  static constexpr int64_t blockSize = 4096;

  explicit Sstack(SetIndexCallback<V> setIndex) : setIndex_(std::move(setIndex)) { Reset(); }

  int64_t Len() const { return size_; }
  // Slots in all blocks: 4096 times the number of blocks.
  int64_t Capacity() const { return capacity_; }

  // True when the entry at i ranks above the entry at j: its priority is
  // greater. A plain signed comparison, so the largest priority always leaves
  // first, also for priorities more than 2^63 - 1 apart.
  bool Less(int64_t i, int64_t j) const { return At(i).priority > At(j).priority; }

  void Swap(int64_t i, int64_t j) {
    Slot& si = SlotAt(i);
    Slot& sj = SlotAt(j);
    if (setIndex_) {
      setIndex_(sj->value, i);
      setIndex_(si->value, j);
    }
    if (i != j) std::swap(si, sj);
  }

  // Appends it at position Len().
  void Push(Item<V> it) {
    if (size_ == capacity_) {
      blocks_.push_back(NewBlock());
      active_ = blocks_.back().get();
      capacity_ += blockSize;
      offset_ = 0;
    } else if (offset_ == blockSize) {
      active_ = blocks_[size_ / blockSize].get();
      offset_ = 0;
    }
    if (setIndex_) setIndex_(it.value, size_);
    active_[offset_].emplace(std::move(it));
    ++offset_;
    ++size_;
  }

  // Takes the entry at position Len() - 1 off. Blocks are kept for reuse.
  // REQUIRES: Len() > 0.
  Item<V> Pop() {
    --size_;
    --offset_;
    if (offset_ < 0) {
      offset_ = blockSize - 1;
      active_ = blocks_[size_ / blockSize].get();
    }
    Item<V> it = std::move(*active_[offset_]);
    active_[offset_].reset();
    if (setIndex_) setIndex_(it.value, -1);
    return it;
  }

  // Back to one empty block, keeping the callback.
  void Reset() {
    blocks_.clear();
    blocks_.push_back(NewBlock());
    active_ = blocks_.back().get();
    size_ = 0;
    capacity_ = blockSize;
    offset_ = 0;
  }

  // REQUIRES: 0 <= i < Len().
  const Item<V>& At(int64_t i) const { return *blocks_[i / blockSize][i % blockSize]; }

 private:
  using Slot = std::optional<Item<V>>;

  static std::unique_ptr<Slot[]> NewBlock() { return std::make_unique<Slot[]>(blockSize); }
  Slot& SlotAt(int64_t i) { return blocks_[i / blockSize][i % blockSize]; }

  SetIndexCallback<V> setIndex_;
  int64_t size_ = 0;
  int64_t capacity_ = 0;
  int64_t offset_ = 0;  // slot of active_ where the next entry goes, 0 to 4096
  std::vector<std::unique_ptr<Slot[]>> blocks_;
  Slot* active_ = nullptr;
};

}  // namespace state::common::prque
