// The freelist: pages free for reuse, and pages freed by a write transaction
// that stay pending until no open reader can still see them.
//
// Not thread-safe: only the one writer (under the writer lock), Open and
// Close touch it. Every broken invariant (double free, freeing a meta page,
// a meta page in the free list) throws Panic with the store's fatal text.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <unordered_set>
#include <vector>

#include "birch/page.h"

namespace state::birch {

using Pgids = std::vector<Pgid>;

// Merges the ascending lists a and b into dst (dst.size() >= a.size() + b.size(),
// else fatal "mergepgids bad len ..."). Equal ids of both lists are both kept.
void MergePgids(std::span<Pgid> dst, std::span<const Pgid> a, std::span<const Pgid> b);
// a and b merged into a new ascending list.
Pgids Merge(std::span<const Pgid> a, std::span<const Pgid> b);

// What a node or bucket needs of the freelist: handing back a page run.
class PageFreer {
 public:
  // Makes page.id() .. page.id() + page.overflow() pending under txid.
  virtual void Free(Txid txid, const PageView& page) = 0;

 protected:
  ~PageFreer() = default;
};

class Freelist final : public PageFreer {
 public:
  // Bytes the freelist page run needs: 24 + 8n, plus 8 when n >= 0xFFFF.
  size_t Size() const;
  size_t Count() const { return FreeCount() + PendingCount(); }
  size_t FreeCount() const { return ids_.size() - head_; }
  size_t PendingCount() const;

  // Every free and pending id, merged ascending. REQUIRES: dst.size() >= Count().
  void CopyAll(std::span<Pgid> dst) const;
  // The first id of a run of n consecutive free ids, taken out of the list;
  // 0 when there is none.
  Pgid Allocate(size_t n);
  void Free(Txid txid, const PageView& page) override;
  // Frees one run given by its first id and overflow count.
  void FreeRun(Txid txid, Pgid id, uint32_t overflow);
  // Makes free the pending ids of every transaction id <= txid.
  void Release(Txid txid);
  // Forgets the pending ids of txid.
  void Rollback(Txid txid);
  // Whether id is free or pending.
  bool Freed(Pgid id) const { return cache_.count(id) != 0; }

  // Loads the free ids from a freelist page (checked against the view's bounds).
  void Read(const PageView& page);
  // Stores free and pending ids into a zeroed page buffer of at least Size() bytes.
  Error Write(uint8_t* page) const;
  // Read, then drop the ids that are pending.
  void Reload(const PageView& page);
  // Rebuilds the free-or-pending set.
  void Reindex();

  // The free ids, ascending. Valid until the next change of the freelist.
  std::span<const Pgid> ids() const { return std::span<const Pgid>(ids_).subspan(head_); }
  const std::map<Txid, Pgids>& pending() const { return pending_; }

 private:
  // The free ids are ids_[head_..], ascending, without duplicates; taking a
  // run from the front only moves head_.
  Pgids ids_;
  size_t head_ = 0;
  std::map<Txid, Pgids> pending_;   // in the order freed
  std::unordered_set<Pgid> cache_;  // ids_ and every pending list
};

}  // namespace state::birch
