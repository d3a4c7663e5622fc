/*
 * Finds a node's bucket through bucketOf, then searches that bucket's list linearly by ID. The
 * mutating methods adjust count next to each change in the length of an entries list. closest
 * feeds the stored nodes through push, so the order of the scan settles ties. readRandomNodes
 * works on views of the entries lists instead of copies.
 */
#include "p2p/discv5/table.h"

#include <algorithm>

#include "common/random.h"

namespace state::p2p::discv5 {

bool bucket::bump(Node* n) {
  auto it =
      std::find_if(entries.begin(), entries.end(), [n](const Node* e) { return e->ID == n->ID; });
  if (it == entries.end()) return false;
  // Shifts the nodes before the match back by one, overwriting the match, so the front slot is
  // free to take n: [c, b, a] becomes [c, c, b], then [n, c, b].
  std::move_backward(entries.begin(), it, it + 1);
  entries.front() = n;
  return true;
}

void nodesByDistance::push(Node* n, int maxElems) {
  // A full list keeps no node as far as its last one or farther: the
  // search below would place it past the end.
  if (!entries.empty() && static_cast<int64_t>(entries.size()) >= maxElems &&
      distcmp(target, entries.back()->sha, n->sha) <= 0) {
    return;
  }
  // The binary search needs entries already sorted by distance; `<=` puts n behind its equals.
  auto farther = std::partition_point(entries.begin(), entries.end(), [&](const Node* e) {
    return distcmp(target, e->sha, n->sha) <= 0;
  });
  size_t ix = static_cast<size_t>(farther - entries.begin());
  if (static_cast<int64_t>(entries.size()) < maxElems) entries.push_back(n);
  // True only for an empty list with maxElems of 0 or less, where end() - 1 below would be
  // invalid.
  if (ix == entries.size()) return;
  // Overwrites the last slot: the n just appended when there was room, otherwise the farthest
  // node.
  std::move_backward(entries.begin() + static_cast<ptrdiff_t>(ix), entries.end() - 1,
                     entries.end());
  entries[ix] = n;
}

uint32_t randUint(uint32_t max) {
  if (max < 2) return 0;
  uint8_t b[4] = {};
  (void)common::ReadRandom(b);
  uint32_t v = uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | uint32_t{b[3]};
  return v % max;
}

Table::Table(Node* self, std::function<void(Node*)> hook, RandUint rand)
    : nodeAddedHook(std::move(hook)), self(self), rand_(std::move(rand)) {
  for (bucket& b : buckets) {
    b.entries.reserve(bucketSize);
    // One slot more than the limit, because add appends before it drops the oldest.
    b.replacements.reserve(bucketSize + 1);
  }
}

Node* Table::add(Node* n) {
  if (n->ID == self->ID) return nullptr;
  bucket& b = bucketOf(n);
  // Must come before the size check, so that a node present in a full bucket is refreshed, not
  // queued as a replacement.
  if (b.bump(n)) return nullptr;
  if (b.entries.size() < bucketSize) {
    b.entries.insert(b.entries.begin(), n);
    ++count;
    if (nodeAddedHook) nodeAddedHook(n);
    return nullptr;
  }
  b.replacements.push_back(n);
  if (b.replacements.size() > bucketSize) b.replacements.erase(b.replacements.begin());
  return b.entries.back();
}

void Table::deleteNode(Node* n) {
  bucket& b = bucketOf(n);
  auto it = std::find_if(b.entries.begin(), b.entries.end(),
                         [n](const Node* e) { return e->ID == n->ID; });
  if (it == b.entries.end()) return;
  b.entries.erase(it);
  --count;
}

void Table::deleteReplace(Node* n) {
  bucket& b = bucketOf(n);
  count -=
      static_cast<int>(std::erase_if(b.entries, [n](const Node* e) { return e->ID == n->ID; }));
  if (b.entries.size() < bucketSize && !b.replacements.empty()) {
    b.entries.insert(b.entries.begin(), b.replacements.back());
    b.replacements.pop_back();
    ++count;
  }
}

nodesByDistance Table::closest(const common::Hash& target, int nresults) const {
  nodesByDistance h{.entries = {}, .target = target};
  // The clamp keeps a negative nresults from becoming a huge size_t.
  h.entries.reserve(static_cast<size_t>(std::clamp(nresults, 0, count)));
  for (const bucket& b : buckets) {
    for (Node* e : b.entries) h.push(e, nresults);
  }
  return h;
}

int Table::readRandomNodes(std::span<Node*> buf) {
  std::array<std::span<Node* const>, nBuckets> lists;
  size_t nl = 0;
  for (const bucket& b : buckets) {
    if (!b.entries.empty()) lists[nl++] = b.entries;
  }
  // Without this return, nl - 1 would wrap around.
  if (nl == 0) return 0;
  for (size_t i = nl - 1; i > 0; --i) {
    size_t j = rand_(static_cast<uint32_t>(i));
    std::swap(lists[i], lists[j]);
  }
  size_t i = 0, j = 0;
  for (; i < buf.size(); ++i) {
    buf[i] = lists[j].front();
    lists[j] = lists[j].subspan(1);
    if (lists[j].empty()) {
      // Closes the gap, so j already names the next list before the step below moves on again:
      // lists [b0], [c0], [a0, a1] give b0, a0, c0, a1.
      std::move(lists.begin() + static_cast<ptrdiff_t>(j) + 1,
                lists.begin() + static_cast<ptrdiff_t>(nl),
                lists.begin() + static_cast<ptrdiff_t>(j));
      if (--nl == 0) return static_cast<int>(i + 1);
    }
    j = (j + 1) % nl;
  }
  return static_cast<int>(i);
}

}  // namespace state::p2p::discv5
