// Test doubles for the owners of nodes: a transaction whose pages live in a
// map (standing for both the mapping and the dirty pages) and a bucket with a
// node cache. Test-only.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "birch/fatal.h"
#include "birch/node.h"

namespace state::birch::testing {

// Plain fields read on each call, so a test may change them midway; pages already allocated keep
// their length.
class FakeSettings final : public StoreSettings {
 public:
  uint32_t page_size = 4096;
  bool compression_off = false;
  uint32_t PageSize() const override { return page_size; }
  bool CompressionDisabled() const override { return compression_off; }
};

class FakeTx final : public NodeTx {
 public:
  FakeSettings settings;
  Freelist freelist;
  TxStats stats;
  Arena arena;
  Txid txid = 10;
  Pgid high_water = 100;  // the next page taken from the end
  // Keyed by the first id of a run, so looking up a later page of the run panics. Map entries do
  // not move, so buffers handed out stay valid as pages are added.
  std::map<Pgid, Bytes> pages;

  // Takes pages from the end only and never consults the freelist. With 4096-byte pages,
  // Allocate(3) at 100 gives id 100, overflow 2 and 12288 zero bytes, and moves high_water to 103.
  // The count must be at least 1.
  std::pair<PageBuffer, Error> Allocate(size_t count) override {
    Pgid id = high_water;
    high_water += count;
    Bytes& b = pages[id];
    b.assign(count * settings.page_size, 0);
    SetPageID(b.data(), id);
    SetPageOverflow(b.data(), static_cast<uint32_t>(count - 1));
    return {PageBuffer{b.data(), b.size()}, {}};
  }
  PageView LookupPage(Pgid id) override {
    auto it = pages.find(id);
    if (it == pages.end()) AssertFailedf("fake: no page {}", id);
    return PageView::Run(it->second.data(), it->second.size(), settings.page_size);
  }
  Txid TxID() const override { return txid; }
  Pgid HighWater() const override { return high_water; }
  TxStats& Counters() override { return stats; }
  const StoreSettings& Settings() const override { return settings; }
  PageFreer& Freer() override { return freelist; }
  Arena& Memory() override { return arena; }
};

class FakeBucket final : public NodeBucket {
 public:
  explicit FakeBucket(FakeTx* tx) : tx_(tx) {}
  double fill_percent = 0.5;
  Node* root = nullptr;
  std::map<Pgid, Node*> cache;

  // A cached node is returned as it is and parent is ignored. Otherwise the new node is linked
  // under parent, or becomes root when parent is null.
  Node* NodeOf(Pgid id, Node* parent) override {
    if (auto it = cache.find(id); it != cache.end()) return it->second;
    Node* n = NewNode(false);
    n->parent = parent;
    if (parent) {
      parent->children.push_back(n);
    } else {
      root = n;
    }
    n->Read(tx_->LookupPage(id));
    cache[id] = n;
    tx_->stats.NodeCount++;
    return n;
  }
  Node* CachedNode(Pgid id) override {
    auto it = cache.find(id);
    return it == cache.end() ? nullptr : it->second;
  }
  // Drops only the cache entry; the node lives on in owned_, so pointers to it stay valid.
  void ForgetNode(Pgid id) override { cache.erase(id); }
  Node* NewNode(bool is_leaf) override {
    owned_.push_back(std::make_unique<Node>(this, is_leaf));
    return owned_.back().get();
  }
  double FillPercent() const override { return fill_percent; }
  NodeTx& OwnerTx() override { return *tx_; }

 private:
  // Not owned, so it must outlive the bucket.
  FakeTx* tx_;
  // Held by pointer so that node addresses stay fixed while the vector grows.
  std::vector<std::unique_ptr<Node>> owned_;
};

}  // namespace state::birch::testing
