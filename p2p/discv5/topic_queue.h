// The topic table's request queue: its topics ordered by when they were
// last asked for, least recently first, as a binary min-heap over a vector
// in which every item knows its own position.
//
// The heap is written here rather than taken from common::prque or
// std::priority_queue: the table evicts from whatever item is first, so the
// order of items with equal priorities (new topics share the current request
// count) must be the fixed outcome of the sift steps below, and an item must
// be removable and re-sorted at its position.
//
// Two layers:
//   - the element list: Len, Less (priority of i below that of j, unsigned),
//     Swap (exchanges two items and writes both new positions into their
//     index), Push (appends, index = old length), Pop (removes the last item
//     and sets its index to -1);
//   - the heap operations on it: push, popMin, remove at a position, fix
//     after a priority change, each O(log n).
// After every heap operation the items form a min-heap and items[i]->index
// == i for every i.
//
// Items are shared with the topic table's topicInfo, which changes an
// item's priority and then calls fix(item->index).
//
// Thread-safety: none; the network's loop thread is the only user.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "p2p/discv5/node.h"

namespace state::p2p::discv5 {

struct topicRequestQueueItem {
  Topic topic;
  // The table's request count when the topic was made or last asked for.
  uint64_t priority = 0;
  // Position in the queue; -1 once popped or removed.
  int index = -1;
};

class topicRequestQueue {
 public:
  using Item = std::shared_ptr<topicRequestQueueItem>;

  // ---- The element list ----
  int Len() const { return static_cast<int>(items_.size()); }
  bool Less(int i, int j) const { return At(i)->priority < At(j)->priority; }
  void Swap(int i, int j);
  void Push(Item item);
  Item Pop();

  // ---- The heap ----
  // Adds item in its place. REQUIRES: item is in no queue.
  void push(Item item);
  // Removes and gives the item of least priority; null when empty.
  Item popMin();
  // Removes and gives the item at position i; null (nothing changed) unless
  // 0 <= i < Len().
  Item remove(int i);
  // Restores the order after the priority of the item at position i
  // changed; nothing unless 0 <= i < Len().
  void fix(int i);

  // The item of least priority; null when empty.
  const Item& front() const;
  // The items in heap order (items()[0] is the front).
  const std::vector<Item>& items() const { return items_; }

 private:
  const Item& At(int i) const { return items_[static_cast<size_t>(i)]; }
  void up(int j);
  // Sifts the item at i0 down within the first n items; true when it moved.
  bool down(int i0, int n);

  std::vector<Item> items_;
};

}  // namespace state::p2p::discv5
