// The discovery v5 routing table: the verified remote nodes sorted into 257
// buckets by their logarithmic distance from the local node (bucket i holds
// the nodes n with logdist(self.sha, n.sha) == i), at most bucketSize per
// bucket, most recently seen first, each bucket with up to bucketSize
// replacement candidates, oldest first. It answers which of its nodes are
// closest to a target and hands out random samples.
//
// Ownership: the table holds non-owning pointers to nodes the network owns;
// it never makes, copies or frees a node. Two pointers name the same node
// when the nodes' IDs are equal. Invariant after every operation: count is
// the sum of the sizes of all entries lists.
//
// Thread-safety: none; the network's loop thread is the only caller.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "common/types.h"
#include "p2p/discv5/node.h"

namespace state::p2p::discv5 {

inline constexpr int bucketSize = 16;
inline constexpr int nBuckets = hashBits + 1;

struct bucket {
  std::vector<Node*> entries;       // most recently seen first
  std::vector<Node*> replacements;  // oldest first

  // Moves the first entry with n's ID to the front, storing n (the given
  // pointer replaces the stored one); false, nothing changed, when there is
  // none.
  bool bump(Node* n);
};

// Nodes sorted by XOR distance of their sha from target, nearest first.
struct nodesByDistance {
  std::vector<Node*> entries;
  common::Hash target;

  // Inserts n in distance order behind nodes as far as it, keeping at most
  // maxElems entries (the farthest falls off; n itself when it is the
  // farthest of a full list). Repeats are kept.
  void push(Node* n, int maxElems);
};

// A number below max from the system's random source (4 bytes, big-endian,
// modulo max); 0 for max below 2 and when the source fails.
uint32_t randUint(uint32_t max);

class Table {
 public:
  using RandUint = std::function<uint32_t(uint32_t max)>;

  // An empty table for the local node self. nodeAddedHook (may be empty) is
  // called with each node add puts into free room; rand draws the shuffle of
  // readRandomNodes. REQUIRES: rand(max) is below max for max of 2 or
  // more, and 0 for 1.
  explicit Table(Node* self, std::function<void(Node*)> nodeAddedHook = {},
                 RandUint rand = randUint);

  // Inserts n at the front of its bucket, or moves it there when present
  // (nullptr, unchanged, for self's ID). A full bucket keeps its entries:
  // n is appended to its replacements (the oldest dropped past bucketSize,
  // no check for repeats) and the bucket's least recently seen entry is
  // returned for the caller to re-validate; otherwise nullptr.
  Node* add(Node* n);
  // Removes the first entry with n's ID; replacements and hook untouched.
  void deleteNode(Node* n);
  // Removes every entry with n's ID; then, whether or not one was removed,
  // a bucket under bucketSize takes its newest replacement to the front
  // (without the hook).
  void deleteReplace(Node* n);
  // At most nresults entries, nearest to target first (equal distances in
  // bucket order, then entry order).
  nodesByDistance closest(const common::Hash& target, int nresults) const;
  // Writes distinct entries into buf: the non-empty buckets in random order,
  // one node of each in turn. The count written: buf.size() when it filled,
  // else count.
  int readRandomNodes(std::span<Node*> buf);

  int count = 0;
  std::array<bucket, nBuckets> buckets;
  std::function<void(Node*)> nodeAddedHook;
  Node* self;

 private:
  bucket& bucketOf(const Node* n) { return buckets[logdist(self->sha, n->sha)]; }

  RandUint rand_;
};

}  // namespace state::p2p::discv5
