// Transactions: begin, commit, rollback, page writes; see tx.h.
#include "birch/tx.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "birch/db.h"
#include "birch/fatal.h"

namespace state::birch {
namespace {

int64_t Since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t)
      .count();
}

// The largest piece written at once: one less than the largest allocation.
constexpr size_t kMaxWriteChunk = kMaxAllocSize - 1;

}  // namespace

Tx::Tx(birch::DB* db, TxHost* host, bool writable)
    : writable_(writable),
      db_(db),
      host_(host),
      settings_(&host->Settings()),
      meta_(host->CurrentMeta()),
      owner_(std::this_thread::get_id()) {
  root_ = std::make_unique<birch::Bucket>(this, meta_.root);
  if (writable_) meta_.txid += 1;
}

Tx::~Tx() {
  try {
    RollbackInternal();
  } catch (const common::errors::Panic&) {
    // A damaged freelist page; the transaction is closed all the same.
  }
}

int64_t Tx::Size() const { return static_cast<int64_t>(meta_.pgid * settings_->PageSize()); }

std::pair<PageBuffer, Error> Tx::Allocate(size_t count) {
  auto [page, err] = host_->AllocatePages(*this, count);
  if (err) return {PageBuffer{}, err};
  PageBuffer buf{page.data.get(), page.size};
  Pgid id = PageID(buf.data);
  pages_[id] = std::move(page);
  stats_.PageCount++;
  stats_.PageAlloc += static_cast<int64_t>(count * settings_->PageSize());
  return {buf, {}};
}

PageView Tx::LookupPage(Pgid id) {
  if (writable_) {
    if (auto it = pages_.find(id); it != pages_.end()) {
      return PageView::Run(it->second.data.get(), it->second.size, settings_->PageSize());
    }
  }
  PageView p = StoredPage(id);
  // A header naming another live page would make a rewrite free that page
  // while its own contents are still reachable.
  if (p.id() != id) [[unlikely]] {
    AssertFailedf("page {}: header names page {}", id, p.id());
  }
  return p;
}

PageView Tx::StoredPage(Pgid id) {
  // Nothing at or above the high-water mark belongs to this state; a page id
  // there comes from a damaged page and must not reach past the file.
  if (id >= meta_.pgid) AssertFailedf("page {}: above high water mark {}", id, meta_.pgid);
  PageView p = host_->MappedPage(id, meta_.pgid * settings_->PageSize());
  // Runs are freed whole, so a run claimed past the mark must stop here.
  if (p.overflow() >= meta_.pgid - id) {
    AssertFailedf("page {}: run of {} pages past high water mark {}", id, p.overflow() + 1,
                  meta_.pgid);
  }
  return p;
}

Error Tx::Commit() {
  if (managed_) AssertFailed("managed tx commit not allowed");
  if (Closed()) return ErrTxClosed;
  if (!writable_) return ErrTxNotWritable;

  auto start = std::chrono::steady_clock::now();
  root_->Rebalance();
  if (stats_.Rebalance > 0) stats_.RebalanceTime += Since(start);

  start = std::chrono::steady_clock::now();
  if (Error err = root_->Spill()) {
    RollbackInternal();
    return err;
  }
  stats_.SpillTime += Since(start);

  meta_.root.root = root_->Root();
  Pgid old_high_water = meta_.pgid;

  Freelist& fl = host_->FreelistOf();
  fl.Free(meta_.txid, LookupPage(meta_.freelist));
  auto [buf, err] = Allocate(fl.Size() / settings_->PageSize() + 1);
  if (err) {
    RollbackInternal();
    return err;
  }
  if (Error werr = fl.Write(buf.data)) {
    RollbackInternal();
    return werr;
  }
  meta_.freelist = PageID(buf.data);

  if (meta_.pgid > old_high_water) {
    if (Error gerr = host_->Grow((meta_.pgid + 1) * settings_->PageSize())) {
      RollbackInternal();
      return gerr;
    }
  }

  start = std::chrono::steady_clock::now();
  if (Error werr = WritePages()) {
    RollbackInternal();
    return werr;
  }
  // The check runs between the data pages and the meta page: a failing
  // state is written but never becomes the current one.
  if (host_->StrictCheck()) {
    std::string texts;
    for (const Error& e : Check().All()) {
      if (!texts.empty()) texts += "\n";
      texts += e.Message();
    }
    if (!texts.empty()) {
      RollbackInternal();
      Fatalf("check fail: {}", texts);
    }
  }
  if (Error merr = WriteMeta()) {
    RollbackInternal();
    return merr;
  }
  stats_.WriteTime += Since(start);

  // The handlers may begin transactions, so they run once the writer lock is
  // released; they are moved out first because Close resets the transaction.
  std::vector<std::function<void()>> handlers = std::move(commit_handlers_);
  Close();
  for (auto& fn : handlers) fn();
  return {};
}

void Tx::OnCommit(std::function<void()> fn) { commit_handlers_.push_back(std::move(fn)); }

void Tx::Yield() {
  if (writable_) Fatalf("Yielding is not possible for writeable transactions");
  if (Closed()) Fatalf("Trying to yeild closed transaction");
  host_->YieldTx(this);
  ++yields_;
}

Error Tx::Rollback() {
  if (managed_) AssertFailed("managed tx rollback not allowed");
  if (Closed()) return ErrTxClosed;
  RollbackInternal();
  return {};
}

void Tx::RollbackInternal() {
  if (Closed()) return;
  // The locks are released even when the reload finds a damaged page.
  struct Closer {
    Tx* tx;
    ~Closer() { tx->Close(); }
  } closer{this};
  if (writable_) {
    Freelist& fl = host_->FreelistOf();
    fl.Rollback(meta_.txid);
    Meta current = host_->CurrentMeta();
    fl.Reload(host_->MappedPage(current.freelist, current.pgid * settings_->PageSize()));
  }
}

void Tx::Close() {
  if (Closed()) return;
  if (writable_) {
    host_->RemoveWriter(this);
  } else {
    host_->RemoveTx(this);
  }
  db_ = nullptr;
  host_ = nullptr;
  root_->Retire();
  retired_.push_back(std::move(root_));
  root_ = std::make_unique<birch::Bucket>(this, BucketHeader{});
  pages_.clear();
  commit_handlers_.clear();
  arena_.Reset();
}

Error Tx::WritePages() {
  std::vector<std::pair<Pgid, OwnedPage*>> order;
  order.reserve(pages_.size());
  for (auto& [id, page] : pages_) order.push_back({id, &page});
  std::sort(order.begin(), order.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });

  size_t ps = settings_->PageSize();
  for (auto& [id, page] : order) {
    uint64_t offset = id * ps;
    size_t left = page->size, done = 0;
    while (left > 0) {
      size_t n = std::min(left, kMaxWriteChunk);
      if (Error err = host_->WriteAt(ByteView(page->data.get() + done, n), offset + done)) {
        return err;
      }
      stats_.Write += static_cast<int64_t>(n);
      done += n;
      left -= n;
    }
  }
  if (Error err = host_->SyncData()) return err;
  for (auto& [id, page] : order) {
    if (page->size == ps) {
      std::memset(page->data.get(), 0, ps);
      host_->PutPageBuffer(std::move(page->data));
    }
  }
  pages_.clear();
  return {};
}

Error Tx::WriteMeta() {
  size_t ps = settings_->PageSize();
  Bytes buf(ps, 0);
  meta_.Write(buf.data());
  if (Error err = host_->WriteMetaAt(buf, PageID(buf.data()) * ps)) return err;
  if (Error err = host_->SyncData()) return err;
  stats_.Write++;
  return {};
}

std::pair<std::optional<PageInfo>, Error> Tx::Page(Pgid id) {
  std::pair<std::optional<PageInfo>, Error> out;
  if (Closed()) {
    out.second = ErrTxClosed;
    return out;
  }
  if (id >= meta_.pgid) return out;
  PageView p = host_->MappedPage(id, meta_.pgid * settings_->PageSize());
  PageInfo& info = out.first.emplace();
  info.ID = static_cast<int64_t>(id);
  bool freed;
  if (writable_) {
    freed = host_->FreelistOf().Freed(id);
  } else {
    // A reader asks the freelist its own meta names: the live one belongs to
    // the writer, changes under it, and lists pages the reader still reaches.
    Freelist stored;
    stored.Read(LookupPage(meta_.freelist));
    freed = stored.Freed(id);
  }
  info.Type = freed ? "free" : p.Type();
  info.Count = p.count();
  info.OverflowCount = p.overflow();
  return out;
}

}  // namespace state::birch
