// Opening, mapping, growing and closing the store; beginning transactions.
#include "birch/db.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

#include "birch/fatal.h"
#include "common/errors/quote.h"

namespace state::birch {
namespace {

inline constexpr FixedError ErrFileTooSmall{"file size too small"};
inline constexpr FixedError ErrMmapTooLarge{"mmap too large"};
inline constexpr FixedError ErrRemapSelfWait{
    "the remap would wait for a read-only transaction held by the committing thread"};

constexpr std::chrono::milliseconds kLockRetry{50};

uint32_t OsPageSize() { return static_cast<uint32_t>(sysconf(_SC_PAGESIZE)); }

bool SanePageSize(uint32_t ps) { return ps >= 512 && ps <= (1u << 16) && (ps & (ps - 1)) == 0; }

}  // namespace

std::pair<uint64_t, Error> MmapSize(uint64_t size, uint32_t page_size) {
  for (int i = 15; i <= 30; ++i) {
    if (size <= (uint64_t{1} << i)) return {uint64_t{1} << i, {}};
  }
  if (size > kMaxMapSize) return {0, ErrMmapTooLarge};
  uint64_t sz = size;
  if (sz % kMaxMmapStep) sz += kMaxMmapStep - sz % kMaxMmapStep;
  if (sz % page_size) sz = (sz / page_size + 1) * page_size;
  return {std::min(sz, kMaxMapSize), {}};
}

Stats Stats::Sub(const Stats* other) const {
  if (!other) return *this;
  Stats d;
  d.FreePageN = FreePageN;
  d.PendingPageN = PendingPageN;
  d.FreeAlloc = FreeAlloc;
  d.FreelistInuse = FreelistInuse;
  d.TxN = TxN - other->TxN;
  d.TxStats = TxStats.Sub(other->TxStats);
  return d;
}

std::pair<std::unique_ptr<DB>, Error> DB::Open(const std::string& path, uint32_t mode,
                                               const Options* options) {
  std::unique_ptr<DB> db(new DB());
  Options opts = options ? *options : Options{};
  db->NoGrowSync = opts.NoGrowSync;
  db->MmapFlags = opts.MmapFlags;
  db->KeysPrefixCompressionDisable = opts.KeysPrefixCompressionDisable;
  db->mem_only_ = opts.MemOnly;
  db->read_only_ = opts.ReadOnly;
  db->path_ = path;
  auto fail = [&db](Error err) -> std::pair<std::unique_ptr<DB>, Error> {
    db->Close();
    return {nullptr, err};
  };
  FileOpener& files = opts.Files ? *opts.Files : opts.MemOnly ? MemoryFiles() : PosixFiles();
  auto [file, oerr] = files.Open(path, db->read_only_, mode);
  if (oerr) return fail(oerr);
  db->file_ = std::move(file);
  if (!db->mem_only_) {
    if (Error err = db->Flock(opts.Timeout)) return fail(err);
  }

  auto [size, serr] = db->file_->Size();
  if (serr) return fail(serr);
  // An empty file opened read-only is not written: it fails below as too small.
  if (db->mem_only_ || (size == 0 && !db->read_only_)) {
    if (Error err = db->Init()) return fail(err);
  } else if (Error err = db->ReadPageSize()) {
    return fail(err);
  }

  db->mmaplock_.Lock();
  Error merr = db->Mmap(static_cast<uint64_t>(std::max<int64_t>(opts.InitialMmapSize, 0)));
  db->mmaplock_.Unlock();
  if (merr) return fail(merr);

  // The current meta must describe pages inside the file before any of them
  // is read: a damaged record would otherwise send readers past its end.
  Meta m = db->CurrentMeta();
  auto [bytes, berr] = db->file_->Size();
  if (berr) return fail(berr);
  uint64_t pages = bytes / db->page_size_;
  if (m.page_size != db->page_size_ || m.pgid > pages || m.root.root < 2 || m.root.root >= m.pgid ||
      m.freelist < 2 || m.freelist >= m.pgid) {
    return fail(ErrInvalid);
  }
  try {
    PageView fl = db->MappedPage(m.freelist, m.pgid * db->page_size_);
    if (fl.id() != m.freelist || !(fl.flags() & kFreelistPageFlag) ||
        fl.overflow() >= m.pgid - m.freelist) {
      return fail(ErrInvalid);
    }
    db->freelist_ = std::make_unique<Freelist>();
    db->freelist_->Read(fl);
  } catch (const common::errors::Panic& p) {
    return fail(common::errors::Wrap(ErrInvalid, std::string("invalid database: ") + p.what()));
  }
  return {std::move(db), Error()};
}

DB::~DB() {
  {
    // Batch threads (a timer that lost the race, a run finishing up) may
    // still hold the handle for a moment.
    common::sync::MutexLock l(background_mu_);
    while (background_ != 0) background_cv_.Wait(background_mu_);
  }
  Close();
}

Error DB::Flock(std::chrono::nanoseconds timeout) {
  auto start = std::chrono::steady_clock::now();
  for (bool first = true;; first = false) {
    if (!first && timeout.count() > 0 && std::chrono::steady_clock::now() - start > timeout) {
      return ErrTimeout;
    }
    Error err = file_->TryLock(read_only_);
    if (err != Error(ErrLockHeld)) return err;
    std::this_thread::sleep_for(kLockRetry);
  }
}

Error DB::Init() {
  page_size_ = OsPageSize();
  Bytes image = NewFileImage(page_size_);
  if (Error err = file_->WriteAt(image, 0)) return err;
  return file_->Sync(false);
}

Error DB::ReadPageSize() {
  // Only bytes that were read count: a header cut short (a file shorter
  // than 4096 bytes) leaves the system's page size, and the mapping then
  // refuses a file too small to hold two pages.
  uint8_t head[4096];
  auto [n, err] = file_->ReadAt(head, 0);
  if (err) return err;
  page_size_ = OsPageSize();
  if (n == sizeof head) {
    Meta m = Meta::Load(head + kPageHeaderSize);
    if (!m.Validate()) {
      if (!SanePageSize(m.page_size)) return ErrInvalid;
      page_size_ = m.page_size;
    }
  }
  return {};
}

Error DB::Mmap(uint64_t min_size) {
  auto [file_size, serr] = file_->Size();
  if (serr) return common::errors::Errorf("mmap stat error: {}", serr);
  if (file_size < 2 * uint64_t{page_size_}) return ErrFileTooSmall;
  // A buffer in memory is the file: it keeps its length until it must grow.
  uint64_t size = file_size;
  if (!mem_only_ || file_size < min_size) {
    auto [sz, err] = MmapSize(std::max(file_size, min_size), page_size_);
    if (err) return err;
    size = sz;
  }
  if (rwtx_ && data_ != nullptr) rwtx_->RootBucket().Dereference(ByteView(data_, datasz_));
  auto [view, err] = file_->Map(size, MmapFlags);
  if (err) return err;
  if (Error uerr = Munmap()) {
    file_->Unmap(view, size);
    return uerr;
  }
  data_ = view;
  datasz_ = size;
  Meta m0 = Meta::Load(data_ + kPageHeaderSize);
  Meta m1 = Meta::Load(data_ + page_size_ + kPageHeaderSize);
  Error e0 = m0.Validate(), e1 = m1.Validate();
  if (e0 && e1) return e0;
  return {};
}

Error DB::Munmap() {
  if (!data_) return {};
  if (Error err = file_->Unmap(data_, datasz_)) {
    return common::errors::Errorf("unmap error: {}", err);
  }
  data_ = nullptr;
  datasz_ = 0;
  return {};
}

Error DB::Close() {
  rwlock_.Lock();
  metalock_.Lock();
  // The map lock alone is not enough: a yielding reader lets go of it for a
  // moment and would go on reading an unmapped region.
  while (!txs_.empty()) txs_done_.Wait(metalock_);
  mmaplock_.Lock();
  Error err = CloseLocked();
  mmaplock_.Unlock();
  metalock_.Unlock();
  rwlock_.Unlock();
  return err;
}

Error DB::CloseLocked() {
  if (!opened_) return {};
  opened_ = false;
  freelist_.reset();
  if (Error err = Munmap()) return err;
  if (file_) {
    if (!read_only_ && !mem_only_) {
      if (Error err = file_->Unlock()) {
        std::fprintf(stderr, "birch.Close(): funlock error: %s\n", err.Message().c_str());
      }
    }
    Error err = file_->Close();
    file_.reset();
    if (err) return common::errors::Errorf("db file close: {}", err);
  }
  path_.clear();
  return {};
}

std::pair<std::unique_ptr<Tx>, Error> DB::Begin(bool writable) {
  return writable ? BeginRWTx() : BeginTx();
}

std::pair<std::unique_ptr<Tx>, Error> DB::BeginTx() {
  metalock_.Lock();
  holdMapShared();
  if (!opened_) {
    releaseMapShared();
    metalock_.Unlock();
    return {nullptr, ErrDatabaseNotOpen};
  }
  std::unique_ptr<Tx> tx(new Tx(this, this, false));
  txs_.push_back(tx.get());
  int64_t n = static_cast<int64_t>(txs_.size());
  {
    common::sync::MutexLock l(readers_mu_);
    readers_by_thread_[tx->owner_]++;
  }
  metalock_.Unlock();
  statlock_.Lock();
  stats_.TxN++;
  stats_.OpenTxN = n;
  statlock_.Unlock();
  return {std::move(tx), Error()};
}

std::pair<std::unique_ptr<Tx>, Error> DB::BeginRWTx() {
  if (read_only_) return {nullptr, ErrDatabaseReadOnly};
  holdWriter();
  common::sync::MutexLock meta(metalock_);
  if (!opened_) {
    releaseWriter();
    return {nullptr, ErrDatabaseNotOpen};
  }
  std::unique_ptr<Tx> tx(new Tx(this, this, true));
  rwtx_ = tx.get();
  // Pages freed before the oldest open reader began can be reused now.
  Txid min = std::numeric_limits<Txid>::max();
  for (const Tx* t : txs_) min = std::min(min, t->meta_.txid);
  if (min > 0) freelist_->Release(min - 1);
  return {std::move(tx), Error()};
}

void DB::RemoveTx(Tx* tx) {
  releaseMapShared();
  int64_t n;
  {
    common::sync::MutexLock meta(metalock_);
    auto it = std::find(txs_.begin(), txs_.end(), tx);
    if (it != txs_.end()) {
      *it = txs_.back();
      txs_.pop_back();
    }
    n = static_cast<int64_t>(txs_.size());
    if (n == 0) txs_done_.NotifyAll();
  }
  {
    common::sync::MutexLock l(readers_mu_);
    if (--readers_by_thread_[tx->owner_] == 0) readers_by_thread_.erase(tx->owner_);
  }
  statlock_.Lock();
  stats_.OpenTxN = n;
  stats_.TxStats.Add(tx->stats_);
  statlock_.Unlock();
}

void DB::YieldTx(Tx*) {
  // The lock prefers writers: a remap waiting for it goes first.
  releaseMapShared();
  holdMapShared();
}

ByteView DB::MemoryBytes(uint64_t offset, uint64_t len) {
  if (!mem_only_ || offset > datasz_ || len > datasz_ - offset) {
    AssertFailedf("memory bytes [{}, +{}) outside the {}-byte buffer", offset, len, datasz_);
  }
  return ByteView(data_ + offset, static_cast<size_t>(len));
}

void DB::RemoveWriter(Tx* tx) {
  int64_t free_n = static_cast<int64_t>(freelist_->FreeCount());
  int64_t pending_n = static_cast<int64_t>(freelist_->PendingCount());
  int64_t size = static_cast<int64_t>(freelist_->Size());
  rwtx_ = nullptr;
  releaseWriter();
  statlock_.Lock();
  stats_.FreePageN = free_n;
  stats_.PendingPageN = pending_n;
  stats_.FreeAlloc = (free_n + pending_n) * page_size_;
  stats_.FreelistInuse = size;
  stats_.TxStats.Add(tx->stats_);
  statlock_.Unlock();
}

Error DB::RunManaged(Tx& tx, const std::function<Error(Tx&)>& fn) {
  tx.managed_ = true;
  Error ferr;
  try {
    ferr = fn(tx);
  } catch (...) {
    tx.managed_ = false;
    tx.RollbackInternal();
    throw;
  }
  tx.managed_ = false;
  return ferr;
}

Error DB::Update(const std::function<Error(Tx&)>& fn) {
  auto [tx, err] = Begin(true);
  if (err) return err;
  if (Error ferr = RunManaged(*tx, fn)) {
    tx->Rollback();
    return ferr;
  }
  return tx->Commit();
}

Error DB::View(const std::function<Error(Tx&)>& fn) {
  auto [tx, err] = Begin(false);
  if (err) return err;
  if (Error ferr = RunManaged(*tx, fn)) {
    tx->Rollback();
    return ferr;
  }
  return tx->Rollback();
}

Error DB::Sync() {
  if (!file_) return ErrDatabaseNotOpen;
  return file_->Sync(false);
}

Stats DB::Stats() const {
  statlock_.LockShared();
  birch::Stats s = stats_;
  statlock_.UnlockShared();
  return s;
}

Info DB::Info() const {
  return birch::Info{reinterpret_cast<uintptr_t>(data_), static_cast<int>(page_size_)};
}

std::string DB::String() const { return "DB<" + common::errors::Quote(path_) + ">"; }

std::string DB::DebugString() const {
  return "birch.DB{path:" + common::errors::Quote(path_) + "}";
}

Meta DB::CurrentMeta() {
  Meta m0 = Meta::Load(data_ + kPageHeaderSize);
  Meta m1 = Meta::Load(data_ + page_size_ + kPageHeaderSize);
  int i = ChooseMeta(m0, m1);
  if (i < 0) Fatalf("birch.DB.meta(): invalid meta pages");
  return i == 0 ? m0 : m1;
}

bool DB::ThreadHoldsReader() const {
  common::sync::MutexLock l(readers_mu_);
  return readers_by_thread_.count(std::this_thread::get_id()) != 0;
}

std::unique_ptr<uint8_t[]> DB::GetPageBuffer() {
  {
    common::sync::MutexLock l(pool_mu_);
    if (!page_pool_.empty()) {
      auto b = std::move(page_pool_.back());
      page_pool_.pop_back();
      return b;
    }
  }
  return std::unique_ptr<uint8_t[]>(new uint8_t[page_size_]());
}

void DB::PutPageBuffer(std::unique_ptr<uint8_t[]> buf) {
  constexpr size_t kMaxPooled = 256;  // idle buffers beyond this are dropped
  common::sync::MutexLock l(pool_mu_);
  if (page_pool_.size() < kMaxPooled) page_pool_.push_back(std::move(buf));
}

std::pair<OwnedPage, Error> DB::AllocatePages(Tx& tx, size_t count) {
  OwnedPage page;
  page.size = count * page_size_;
  page.data = count == 1 ? GetPageBuffer() : std::unique_ptr<uint8_t[]>(new uint8_t[page.size]());
  SetPageOverflow(page.data.get(), static_cast<uint32_t>(count - 1));

  if (Pgid p = freelist_->Allocate(count); p != 0) {
    SetPageID(page.data.get(), p);
    return {std::move(page), Error()};
  }
  Meta& meta = tx.MutableMeta();
  Pgid p = meta.pgid;
  uint64_t min_size = (p + count + 1) * page_size_;
  if (min_size >= datasz_) {
    // A remap waits for every reader; one held by this very thread would
    // never end.
    if (ThreadHoldsReader()) {
      return {OwnedPage{},
              common::errors::Errorf("mmap allocate error: {}", Error(ErrRemapSelfWait))};
    }
    mmaplock_.Lock();
    Error err = Mmap(min_size);
    mmaplock_.Unlock();
    if (err) return {OwnedPage{}, common::errors::Errorf("mmap allocate error: {}", err)};
  }
  SetPageID(page.data.get(), p);
  meta.pgid += count;
  return {std::move(page), Error()};
}

Error DB::Grow(uint64_t size) {
  if (size <= filesz_) return {};
  size = datasz_ < static_cast<uint64_t>(AllocSize) ? datasz_ : size + AllocSize;
  if (!NoGrowSync && !read_only_ && !mem_only_) {
    if (Error err = file_->Truncate(size)) {
      return common::errors::Errorf("file resize error: {}", err);
    }
    if (Error err = file_->Sync(true)) return common::errors::Errorf("file sync error: {}", err);
  }
  filesz_ = size;
  return {};
}

Error DB::WriteAt(ByteView bytes, uint64_t offset) { return file_->WriteAt(bytes, offset); }

Error DB::WriteMetaAt(ByteView bytes, uint64_t offset) {
  common::sync::MutexLock meta(metalock_);
  return file_->WriteAt(bytes, offset);
}

Error DB::SyncData() {
  if (NoSync) return {};
  return file_->Sync(false);
}

PageView DB::MappedPage(Pgid id, uint64_t limit) {
  uint64_t end = std::min(datasz_, limit);
  // id < end / page_size_, without a division on every page lookup: the
  // whole first page of the run must lie below end.
  uint64_t off;
  if (__builtin_mul_overflow(id, uint64_t{page_size_}, &off) || off > end ||
      end - off < page_size_) {
    AssertFailedf("page {}: outside the mapped region", id);
  }
  return PageView::Run(data_ + off, static_cast<size_t>(end - off), page_size_);
}

}  // namespace state::birch
