// A bucket's tree as far as a commit needs it: the header, the materialised
// root node and the node cache of a write transaction, and the commit-time
// rebalance, spill and dereference of those nodes.
//
// This is the owner that nodes see (NodeBucket). Key operations, nested
// buckets, inline pages and cursors build on it. A bucket belongs to one
// transaction and is used by one thread at a time.
#pragma once

#include <memory>
#include <unordered_map>
#include <vector>

#include "birch/node.h"
#include "birch/page.h"

namespace state::birch {

class Tx;

class Bucket final : public NodeBucket {
 public:
  // A bucket of tx with the given header; a read-write transaction also gets
  // the node cache.
  Bucket(birch::Tx* tx, const BucketHeader& header);
  Bucket(const Bucket&) = delete;
  Bucket& operator=(const Bucket&) = delete;

  birch::Tx* Tx() const { return tx_; }
  Pgid Root() const { return header_.root; }
  const BucketHeader& Header() const { return header_; }
  Node* RootNode() const { return root_node_; }

  // How full a node gets before it splits (clamped to 0.1 .. 1.0 when used).
  double fill_percent = 0.5;

  // NodeBucket.
  Node* NodeOf(Pgid id, Node* parent) override;
  Node* CachedNode(Pgid id) override;
  void ForgetNode(Pgid id) override;
  Node* NewNode(bool is_leaf) override;
  double FillPercent() const override { return fill_percent; }
  NodeTx& Tx() override;

  // Commit-time work: merge small nodes, then write changed nodes into new
  // pages and record the new root page id in the header.
  void Rebalance();
  Error Spill();
  // Copies every materialised key and value out of the mapping (before a remap).
  void Dereference();

 private:
  birch::Tx* tx_;
  BucketHeader header_;
  Node* root_node_ = nullptr;
  bool has_cache_;
  std::unordered_map<Pgid, Node*> nodes_;
  std::vector<std::unique_ptr<Node>> owned_;
};

}  // namespace state::birch
