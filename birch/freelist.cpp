// Free and pending page ids; see freelist.h.
#include "birch/freelist.h"

#include <algorithm>

#include "birch/fatal.h"

namespace state::birch {

// Keeps page ids in two states, free in ids_ from head_ on and pending per transaction in
// pending_, with cache_ as the union of both for fast double-free checks. FreeRun adds pending
// ids, Release turns them free up to a given transaction id, Rollback forgets them, and Allocate
// takes runs of free ids out. Write stores both kinds as one ascending list, which Read and Reload
// load again. Run search and merging rely on ascending order, so unordered ids are sorted before
// they get there.
void MergePgids(std::span<Pgid> dst, std::span<const Pgid> a, std::span<const Pgid> b) {
  if (dst.size() < a.size() + b.size()) {
    Fatalf("mergepgids bad len {} < {} + {}", dst.size(), a.size(), b.size());
  }
  if (a.empty()) {
    std::copy(b.begin(), b.end(), dst.begin());
    return;
  }
  if (b.empty()) {
    std::copy(a.begin(), a.end(), dst.begin());
    return;
  }
  // Copy from the list with the smaller head the longest run not greater
  // than the other list's head, then swap roles.
  std::span<const Pgid> lead = a, follow = b;
  if (b[0] < a[0]) std::swap(lead, follow);
  auto out = dst.begin();
  // With a = {2, 3, 4} and b = {1, 5}, b leads and gives 1, then a leads and gives 2, 3, 4 and
  // runs empty, and the last copy adds 5. upper_bound also takes ids equal to the other head, so
  // each pass copies at least one id and the loop ends.
  while (!lead.empty()) {
    size_t n = std::upper_bound(lead.begin(), lead.end(), follow[0]) - lead.begin();
    out = std::copy(lead.begin(), lead.begin() + n, out);
    lead = lead.subspan(n);
    if (lead.empty()) break;
    std::swap(lead, follow);
  }
  std::copy(follow.begin(), follow.end(), out);
}

Pgids Merge(std::span<const Pgid> a, std::span<const Pgid> b) {
  if (a.empty()) return Pgids(b.begin(), b.end());
  if (b.empty()) return Pgids(a.begin(), a.end());
  Pgids out(a.size() + b.size());
  MergePgids(out, a, b);
  return out;
}

size_t Freelist::PendingCount() const {
  size_t n = 0;
  for (const auto& [_, ids] : pending_) n += ids.size();
  return n;
}

size_t Freelist::Size() const {
  size_t n = Count();
  if (n >= kCountEscape) ++n;  // the escaped count takes the first slot
  return kPageHeaderSize + 8 * n;
}

void Freelist::CopyAll(std::span<Pgid> dst) const {
  Pgids pend;
  pend.reserve(PendingCount());
  for (const auto& [_, ids] : pending_) pend.insert(pend.end(), ids.begin(), ids.end());
  // Each list is in the order its pages were freed, and ids of different transactions interleave,
  // so the joined list must be sorted before the merge.
  std::sort(pend.begin(), pend.end());
  MergePgids(dst, ids(), pend);
}

// First fit: initial is the start of the current consecutive run and moves whenever a gap appears.
// For n = 3 in {3, 4, 6, 7, 8} the run 3, 4 breaks at 6, initial becomes 6, and at 8 the length 8
// - 6 + 1 matches, so 6 is returned. 0 can stand for no run because ids 0 and 1 are never handed
// out.
Pgid Freelist::Allocate(size_t n) {
  if (FreeCount() == 0 || n == 0) return 0;
  Pgid initial = 0, previd = 0;
  for (size_t i = head_; i < ids_.size(); ++i) {
    Pgid id = ids_[i];
    if (id <= 1) Fatalf("invalid page allocation: {}", id);
    if (previd == 0 || id - previd != 1) initial = id;
    if (id - initial + 1 == n) {
      size_t first = i + 1 - n;
      // A run at the front is taken by moving head_, which spares shifting the rest of the vector;
      // a run further back has to be erased.
      if (first == head_) {
        head_ += n;
      } else {
        ids_.erase(ids_.begin() + static_cast<ptrdiff_t>(first),
                   ids_.begin() + static_cast<ptrdiff_t>(i + 1));
      }
      // Ids handed out must leave the set, or freeing these pages later would be taken for a
      // double free.
      for (Pgid p = initial; p < initial + n; ++p) cache_.erase(p);
      return initial;
    }
    previd = id;
  }
  return 0;
}

void Freelist::Free(Txid txid, const PageView& page) { FreeRun(txid, page.id(), page.overflow()); }

void Freelist::FreeRun(Txid txid, Pgid id, uint32_t overflow) {
  if (id <= 1) Fatalf("cannot free page 0 or 1: {}", id);
  Pgids& list = pending_[txid];
  // The overflow count excludes the first page, so id 5 with overflow 2 covers 5, 6 and 7.
  for (Pgid p = id; p <= id + overflow; ++p) {
    if (cache_.count(p)) Fatalf("page {} already freed", p);
    list.push_back(p);
    cache_.insert(p);
  }
}

void Freelist::Release(Txid txid) {
  Pgids m;
  for (auto it = pending_.begin(); it != pending_.end() && it->first <= txid;) {
    m.insert(m.end(), it->second.begin(), it->second.end());
    it = pending_.erase(it);
  }
  std::sort(m.begin(), m.end());
  // cache_ stays as it is, because the ids only change from pending to free. Merge builds a new
  // vector without the ids before head_, hence the reset to 0.
  ids_ = Merge(ids(), m);
  head_ = 0;
}

// The pages count as in use again. Ids the transaction took through Allocate are not put back
// here.
void Freelist::Rollback(Txid txid) {
  auto it = pending_.find(txid);
  if (it == pending_.end()) return;
  for (Pgid p : it->second) cache_.erase(p);
  pending_.erase(it);
}

void Freelist::Read(const PageView& page) {
  uint64_t n = page.count();
  uint64_t start = 0;
  if (n == kCountEscape) {
    n = LoadLE<uint64_t>(page.Data(0, 8, "freelist count").data());
    start = 8;
  }
  ids_.clear();
  head_ = 0;
  if (n != 0) {
    // Tested by division before n * 8 is computed, since a huge stored count would make that
    // product wrap around to a small length. page.Data then checks the exact range.
    if (n > page.size() / 8)
      AssertFailedf("page {}: freelist of {} ids out of bounds", page.id(), n);
    ByteView raw = page.Data(start, n * 8, "freelist ids");
    ids_.resize(n);
    for (size_t i = 0; i < n; ++i) ids_[i] = LoadLE<uint64_t>(raw.data() + 8 * i);
    std::sort(ids_.begin(), ids_.end());
  }
  Reindex();
}

Error Freelist::Write(uint8_t* page) const {
  SetPageFlags(page, kFreelistPageFlag);
  size_t n = Count();
  Pgids all(n);
  CopyAll(all);
  uint8_t* data = page + kPageHeaderSize;
  // A count of exactly 0xFFFF is escaped too, because Read takes that value as the marker. The
  // real count then fills the first 8 bytes and the ids start after it.
  if (n < kCountEscape) {
    SetPageCount(page, static_cast<uint16_t>(n));
  } else {
    SetPageCount(page, kCountEscape);
    StoreLE<uint64_t>(data, n);
    data += 8;
  }
  for (size_t i = 0; i < n; ++i) StoreLE<uint64_t>(data + 8 * i, all[i]);
  return {};
}

void Freelist::Reload(const PageView& page) {
  Read(page);
  std::unordered_set<Pgid> pcache;
  for (const auto& [_, ids] : pending_) pcache.insert(ids.begin(), ids.end());
  ids_.erase(ids_.begin(), ids_.begin() + static_cast<ptrdiff_t>(head_));
  head_ = 0;
  // The page lists ids that were pending when it was written as if they were free. Those still
  // pending here are removed, so that Allocate cannot hand them out before their Release.
  std::erase_if(ids_, [&](Pgid id) { return pcache.count(id) != 0; });
  Reindex();
}

void Freelist::Reindex() {
  cache_.clear();
  cache_.reserve(Count());
  // Starts at head_: the ids before it have been allocated and must not count as freed.
  cache_.insert(ids_.begin() + static_cast<ptrdiff_t>(head_), ids_.end());
  for (const auto& [_, ids] : pending_) cache_.insert(ids.begin(), ids.end());
}

}  // namespace state::birch
