// A node: the changeable in-memory form of one branch or leaf page of a
// bucket's tree, living for one write transaction.
//
// Lifetimes: an inode's key and value are views, into a mapped page, into the
// transaction's arena (keys assembled from prefix and suffix, copies made by
// Dereference or by the bucket), or into the page of an inline bucket value.
// Dereference must run on every materialised node before the mapping moves.
// Nodes are owned by their bucket (NodeBucket::NewNode) and hold plain
// pointers to parent and children. Not thread-safe: one writer.
//
// Broken invariants and corrupted pages throw Panic with the store's texts.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "birch/owners.h"
#include "birch/page.h"

namespace state::birch {

inline constexpr size_t kMinKeysPerPage = 2;
inline constexpr double kMinFillPercent = 0.1;
inline constexpr double kMaxFillPercent = 1.0;

struct Inode {
  uint32_t flags = 0;  // on a leaf: kBucketLeafFlag for a nested bucket
  Pgid pgid = 0;       // on a branch: the child page
  ByteView key;
  ByteView value;
};

class Node {
 public:
  Node(NodeBucket* bucket, bool is_leaf) : bucket(bucket), is_leaf(is_leaf) {}
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  NodeBucket* bucket;
  bool is_leaf;
  bool unbalanced = false;
  bool spilled = false;
  std::optional<ByteView> key;  // first key when read or last written; none if never paged
  Pgid pgid = 0;
  Node* parent = nullptr;
  std::vector<Node*> children;  // materialised children, for the spill
  std::vector<Inode> inodes;    // ascending by key

  Node* Root();
  size_t MinKeys() const { return is_leaf ? 1 : 2; }
  size_t NumChildren() const { return inodes.size(); }

  // Stored size: 24 + sum(16 + key + value) - (n - 1) * common prefix.
  size_t Size() const;
  // Whether Size() < limit, stopping at the first entry that reaches it.
  bool SizeLessThan(size_t limit) const;

  // REQUIRES: a branch (a leaf is fatal "invalid childAt(%d) on a leaf node").
  Node* ChildAt(size_t index);
  size_t ChildIndex(const Node* child) const;
  Node* NextSibling();
  Node* PrevSibling();

  // Inserts or replaces the entry of old_key; true when inserted. The views
  // must outlive the transaction (callers copy into its arena).
  bool Put(ByteView old_key, ByteView new_key, ByteView value, Pgid pgid, uint32_t flags);
  // Removes key; false (and no change) when absent.
  bool Del(ByteView key);

  // Loads the node from a page (checked; keys assembled in the tx arena).
  void Read(const PageView& page);
  // Writes into a zeroed buffer whose page id is set, of at least Size() bytes.
  void Write(PageBuffer buf) const;

  // The node split into page-sized pieces, in key order, itself first.
  std::vector<Node*> Split(size_t page_size);
  std::pair<Node*, Node*> SplitTwo(size_t page_size);
  // (index, size): where a node is cut so the first piece stays within threshold.
  std::pair<size_t, size_t> SplitIndex(size_t threshold) const;

  // Writes this subtree into newly allocated pages; returns allocation errors.
  Error Spill();
  // Merges this node into a sibling (or collapses the root) when it is small.
  void Rebalance();
  void RemoveChild(Node* child);
  // Copies every key and value that lies in region (the mapping about to
  // move) into the tx arena, recursively over children. Views elsewhere (the
  // arena, an inline bucket's value) stay: copying them again on every remap
  // would hold one more copy of a big transaction's data each time.
  void Dereference(ByteView region);
  // Hands this node's page run to the freelist.
  void Free();

 private:
  NodeTx& Tx() const { return bucket->OwnerTx(); }
  bool Compress() const { return !Tx().Settings().CompressionDisabled(); }
  // Common prefix length of all keys (0 with compression off).
  size_t PrefixLength() const;
  // SizeLessThan and SplitIndex over the entries from index from on.
  bool SizeLessThanFrom(size_t from, size_t limit) const;
  std::pair<size_t, size_t> SplitIndexFrom(size_t from, size_t threshold) const;
  size_t LowerBound(ByteView key) const;
};

}  // namespace state::birch
