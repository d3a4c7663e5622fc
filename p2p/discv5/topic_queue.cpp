/*
 * Implements a binary min-heap in a vector, ordered by Less, in which each queued item's index
 * equals its position. Swap and Push keep that index current and Pop sets it to -1, so a holder of
 * an item can hand its index to remove or fix.
 */
#include "p2p/discv5/topic_queue.h"

#include <utility>

namespace state::p2p::discv5 {

void topicRequestQueue::Swap(int i, int j) {
  Item& a = items_[static_cast<size_t>(i)];
  Item& b = items_[static_cast<size_t>(j)];
  std::swap(a, b);
  a->index = i;
  b->index = j;
}

void topicRequestQueue::Push(Item item) {
  item->index = Len();
  items_.push_back(std::move(item));
}

topicRequestQueue::Item topicRequestQueue::Pop() {
  Item item = std::move(items_.back());
  items_.pop_back();
  item->index = -1;
  return item;
}

void topicRequestQueue::push(Item item) {
  Push(std::move(item));
  up(Len() - 1);
}

topicRequestQueue::Item topicRequestQueue::popMin() {
  if (items_.empty()) return nullptr;
  int n = Len() - 1;
  Swap(0, n);
  // The bound n leaves out the last slot, where the old minimum now waits for Pop.
  down(0, n);
  return Pop();
}

topicRequestQueue::Item topicRequestQueue::remove(int i) {
  if (i < 0 || i >= Len()) return nullptr;
  int n = Len() - 1;
  if (n != i) {
    Swap(i, n);
    // The item moved in may come from another branch and be smaller than its new parent, so it
    // rises if it did not sink.
    if (!down(i, n)) up(i);
  }
  return Pop();
}

void topicRequestQueue::fix(int i) {
  if (i < 0 || i >= Len()) return;
  if (!down(i, Len())) up(i);
}

const topicRequestQueue::Item& topicRequestQueue::front() const {
  static const Item kNone;
  return items_.empty() ? kNone : items_.front();
}

void topicRequestQueue::up(int j) {
  while (j > 0) {
    int parent = (j - 1) / 2;
    if (!Less(j, parent)) break;
    Swap(parent, j);
    j = parent;
  }
}

bool topicRequestQueue::down(int i0, int n) {
  int i = i0;
  for (;;) {
    int left = 2 * i + 1;
    if (left >= n) break;
    int j = left;
    if (int right = left + 1; right < n && Less(right, left)) j = right;
    if (!Less(j, i)) break;
    Swap(i, j);
    i = j;
  }
  return i > i0;
}

}  // namespace state::p2p::discv5
