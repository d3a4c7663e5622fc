// The narrow interfaces through which nodes reach their owners: the bucket
// (materialising children, the node cache, the fill percent), the write
// transaction (allocation, page lookup, meta copy, counters, memory), the
// store's settings and the freelist (PageFreer in freelist.h).
//
// Nodes depend on these only, so node code is tested with fakes and the
// handle, transactions and buckets plug in without touching it.
#pragma once

#include <cstdint>
#include <utility>

#include "birch/arena.h"
#include "birch/freelist.h"
#include "birch/page.h"
#include "birch/tx_stats.h"

namespace state::birch {

class Node;

// The store's settings that shape pages.
class StoreSettings {
 public:
  virtual uint32_t PageSize() const = 0;
  virtual bool CompressionDisabled() const = 0;

 protected:
  ~StoreSettings() = default;
};

// A writable page buffer of whole pages, owned by the transaction until the
// commit writes it.
struct PageBuffer {
  uint8_t* data = nullptr;
  size_t size = 0;
};

// What a node needs of its (read-write) transaction.
class NodeTx {
 public:
  // A zeroed buffer of count pages with its page id and overflow set; the
  // high-water mark moves when the run is taken from the end of the file.
  virtual std::pair<PageBuffer, Error> Allocate(size_t count) = 0;
  // The page with this id: the transaction's dirty buffer, else the mapped page.
  virtual PageView LookupPage(Pgid id) = 0;
  virtual Txid TxID() const = 0;
  virtual Pgid HighWater() const = 0;
  virtual TxStats& Counters() = 0;
  virtual const StoreSettings& Settings() const = 0;
  virtual PageFreer& Freer() = 0;
  // Memory that lives until the transaction ends.
  virtual Arena& Memory() = 0;

 protected:
  ~NodeTx() = default;
};

// What a node needs of its bucket.
class NodeBucket {
 public:
  // The node of page id (from the cache, else read and cached) with the given
  // parent; the parent adopts it as a child.
  virtual Node* NodeOf(Pgid id, Node* parent) = 0;
  // The cached node of page id, or nullptr.
  virtual Node* CachedNode(Pgid id) = 0;
  // Drops page id from the node cache.
  virtual void ForgetNode(Pgid id) = 0;
  // A new, empty node owned by the bucket (lives until the transaction ends).
  virtual Node* NewNode(bool is_leaf) = 0;
  virtual double FillPercent() const = 0;
  virtual NodeTx& OwnerTx() = 0;

 protected:
  ~NodeBucket() = default;
};

}  // namespace state::birch
