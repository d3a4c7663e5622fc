// Prque: a priority queue of values with signed 64-bit priorities, largest
// first, that can report every change of a value's position so that its owner
// can later remove the value by position.
//
// Entries of equal priority leave in no fixed order. Storage grows by blocks
// of 4096 entries that stay until Reset.
//
// Not synchronised: the owner serialises access. Peek, Pop and PopItem on an
// empty queue, and Remove of a position at or past Size(), are caller errors
// and throw errors::Panic instead of reading a slot.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "common/errors/panic.h"
#include "common/prque/sstack.h"

namespace state::common::prque {

template <class V>
class Prque {
 public:
  // An empty queue with one block, reporting positions to setIndex when given.
  explicit Prque(SetIndexCallback<V> setIndex = nullptr) : cont_(std::move(setIndex)) {}

  void Push(V value, int64_t priority) {
    cont_.Push(Item<V>{std::move(value), priority});
    Up(cont_.Len() - 1);
  }

  // Removes the top entry and returns its value and priority.
  std::pair<V, int64_t> Pop() {
    Item<V> it = PopTop("Pop");
    return {std::move(it.value), it.priority};
  }

  // Removes the top entry and returns its value.
  V PopItem() { return std::move(PopTop("PopItem").value); }

  // The top entry's value and priority; the value reference is valid until the
  // queue next changes.
  std::pair<const V&, int64_t> Peek() const {
    if (Empty()) errors::Panicf("prque: Peek of an empty queue");
    const Item<V>& it = cont_.At(0);
    return {it.value, it.priority};
  }

  // Removes and returns the entry at position i; nullopt (and no change) for a
  // negative i. REQUIRES: i < Size().
  std::optional<Item<V>> Remove(int64_t i) {
    if (i < 0) return std::nullopt;
    if (i >= cont_.Len()) errors::Panicf("prque: Remove of position {} of {}", i, cont_.Len());
    int64_t n = cont_.Len() - 1;
    if (n != i) {
      cont_.Swap(i, n);
      if (!Down(i, n)) Up(i);
    }
    return cont_.Pop();
  }

  bool Empty() const { return cont_.Len() == 0; }
  int64_t Size() const { return cont_.Len(); }
  // Slots in all blocks (4096 per block).
  int64_t Capacity() const { return cont_.Capacity(); }

  // Empties the queue down to one block; the callback stays.
  void Reset() { cont_.Reset(); }

 private:
  Item<V> PopTop(const char* op) {
    if (Empty()) errors::Panicf("prque: {} of an empty queue", op);
    int64_t n = cont_.Len() - 1;
    cont_.Swap(0, n);
    Down(0, n);
    return cont_.Pop();
  }

  void Up(int64_t j) {
    while (j > 0) {
      int64_t parent = (j - 1) / 2;
      if (!cont_.Less(j, parent)) break;
      cont_.Swap(parent, j);
      j = parent;
    }
  }

  // Moves the entry at i0 down within positions below n; true when it moved.
  bool Down(int64_t i0, int64_t n) {
    int64_t i = i0;
    for (;;) {
      int64_t j1 = 2 * i + 1;
      if (j1 >= n) break;
      int64_t j = j1;
      if (int64_t j2 = j1 + 1; j2 < n && cont_.Less(j2, j1)) j = j2;
      if (!cont_.Less(j, i)) break;
      cont_.Swap(i, j);
      i = j;
    }
    return i > i0;
  }

  Sstack<V> cont_;
};

}  // namespace state::common::prque
