// The commit-time part of a bucket; see bucket.h.
#include "birch/bucket.h"

#include "birch/fatal.h"
#include "birch/tx.h"

namespace state::birch {

Bucket::Bucket(birch::Tx* tx, const BucketHeader& header)
    : tx_(tx), header_(header), has_cache_(tx->Writable()) {}

NodeTx& Bucket::Tx() { return *tx_; }

Node* Bucket::NodeOf(Pgid id, Node* parent) {
  if (!has_cache_) AssertFailed("nodes map expected");
  if (auto it = nodes_.find(id); it != nodes_.end()) return it->second;
  Node* n = NewNode(false);
  n->parent = parent;
  if (parent) {
    parent->children.push_back(n);
  } else {
    root_node_ = n;
  }
  n->Read(tx_->LookupPage(id));
  nodes_[id] = n;
  tx_->Counters().NodeCount++;
  return n;
}

Node* Bucket::CachedNode(Pgid id) {
  auto it = nodes_.find(id);
  return it == nodes_.end() ? nullptr : it->second;
}

void Bucket::ForgetNode(Pgid id) { nodes_.erase(id); }

Node* Bucket::NewNode(bool is_leaf) {
  owned_.push_back(std::make_unique<Node>(this, is_leaf));
  return owned_.back().get();
}

void Bucket::Rebalance() {
  // Rebalancing merges nodes away and drops them from the cache; walk a
  // snapshot and skip the nodes that are gone by the time they come up.
  std::vector<std::pair<Pgid, Node*>> nodes(nodes_.begin(), nodes_.end());
  for (auto& [id, n] : nodes) {
    if (CachedNode(id) == n) n->Rebalance();
  }
}

Error Bucket::Spill() {
  if (!root_node_) return {};
  if (Error err = root_node_->Spill()) return err;
  root_node_ = root_node_->Root();
  Pgid hw = tx_->HighWater();
  if (root_node_->pgid >= hw) Fatalf("pgid ({}) above high water mark ({})", root_node_->pgid, hw);
  header_.root = root_node_->pgid;
  return {};
}

void Bucket::Dereference() {
  if (root_node_) root_node_->Root()->Dereference();
}

}  // namespace state::birch
