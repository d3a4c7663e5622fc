// The handle of one open store: a file (or, with MemOnly, a memory buffer)
// in the layout of docs/birch-format.md, reached through the file seam of
// birch/file.h, mapped read-only, guarded by an advisory whole-file lock (two
// handles on one file exclude each other even inside one process), with its
// freelist, open transactions, locks and statistics.
//
// Thread-safety: any number of threads may share a handle; each transaction
// is used by one thread at a time. Locks, always taken in this order:
// rwlock (the one writer, from Begin to its end, and Close) -> metalock
// (briefly: begin and end of transactions, Close) -> mmaplock (shared by
// every read-only transaction for its life, exclusive for a remap and Close;
// writer-preferring) ; statlock last and alone. The members each lock
// guards and the functions that need one held are annotated; the compiler
// checks them. The writer's hold on rwlock and a reader's shared hold on
// mmaplock last from a transaction's beginning to its end, across calls the
// analysis cannot follow: they are taken and released in the hold/release
// functions below.
//
// A remap waits for every open read-only transaction. A thread that holds a
// read-only transaction and commits a write that must remap would wait on
// itself: the allocation fails instead with "mmap allocate error: ..." and
// the commit rolls back.
//
// A remap maps the new size before it lets go of the old view, so a failed
// remap leaves the handle reading what it read before. In memory, a remap
// copies into a larger buffer and keeps the old ones alive until Close, so
// pages and nodes that point into them stay valid.
//
// A read-only handle (Options::ReadOnly) opens the file read-only under a
// shared lock, so several read-only handles share one file; it never creates,
// truncates or writes the file (a missing path fails with the system's
// not-found error) and refuses write transactions.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "birch/errors.h"
#include "birch/file.h"
#include "birch/freelist.h"
#include "birch/owners.h"
#include "birch/rwlock.h"
#include "birch/tx.h"
#include "birch/tx_stats.h"
#include "common/mclock/mclock.h"
#include "common/sync/mutex.h"

namespace state::birch {

struct Options {
  // How long Open retries the file lock; 0 or less waits without limit.
  std::chrono::nanoseconds Timeout{0};
  // Growing the file neither truncates it to the new size nor syncs it.
  bool NoGrowSync = false;
  // Open the file read-only under a shared lock; write transactions are refused.
  bool ReadOnly = false;
  // No file: the database lives in a buffer for the life of the handle.
  bool MemOnly = false;
  // Pages are written without key prefix, and pages with one are refused.
  bool KeysPrefixCompressionDisable = false;
  // Extra flags for mmap, added to MAP_SHARED.
  int MmapFlags = 0;
  // Minimum size of the first mapping, in bytes.
  int64_t InitialMmapSize = 0;
  // Where the file comes from (not owned; it must outlive the handle):
  // nullptr means the system's files, or MemoryFiles() with MemOnly.
  FileOpener* Files = nullptr;
};

inline constexpr int DefaultMaxBatchSize = 1000;
inline constexpr std::chrono::milliseconds DefaultMaxBatchDelay{10};
inline constexpr int64_t DefaultAllocSize = 16 * 1024 * 1024;
inline constexpr uint64_t kMaxMmapStep = 1ull << 30;

struct Stats {
  int64_t FreePageN = 0;      // free pages in the freelist
  int64_t PendingPageN = 0;   // freed, not yet released
  int64_t FreeAlloc = 0;      // bytes in free and pending pages
  int64_t FreelistInuse = 0;  // bytes the freelist run needs
  int64_t TxN = 0;            // read-only transactions begun
  int64_t OpenTxN = 0;        // read-only transactions open now
  birch::TxStats TxStats;     // over all closed transactions

  // This minus other (nullptr: a copy): the four gauges are this record's,
  // TxN the difference, OpenTxN 0.
  Stats Sub(const Stats* other) const;
};

struct Info {
  uintptr_t Data = 0;  // address of the first mapped byte
  int PageSize = 0;
};

// The mapping size for a file of size bytes: powers of two from 32 KiB to
// 1 GiB, then whole GiB rounded to the page size, capped at the largest map;
// "mmap too large" beyond it.
std::pair<uint64_t, Error> MmapSize(uint64_t size, uint32_t page_size);

namespace internal {
class BatchRun;
}

class DB final : public TxHost, public StoreSettings {
 public:
  // Opens (creating when missing) the store at path with permission bits mode.
  // options nullptr means all defaults. Nothing stays open on failure.
  static std::pair<std::unique_ptr<DB>, Error> Open(const std::string& path, uint32_t mode,
                                                    const Options* options = nullptr);
  ~DB();
  DB(const DB&) = delete;
  DB& operator=(const DB&) = delete;

  // Waits for the writer and every reader (also one that is yielding), then
  // releases everything (so it never returns while the calling thread holds
  // a transaction). A second Close does nothing.
  Error Close() EXCLUDES(rwlock_, metalock_, mmaplock_);
  // A read-write (writable) or read-only transaction. ErrDatabaseNotOpen after Close.
  std::pair<std::unique_ptr<Tx>, Error> Begin(bool writable);
  // Runs fn in a write transaction and commits unless fn fails; when fn
  // throws, the transaction is rolled back and the exception goes on.
  Error Update(const std::function<Error(Tx&)>& fn);
  // Runs fn in a read-only transaction, then rolls it back.
  Error View(const std::function<Error(Tx&)>& fn);
  // Runs fn together with the functions of other concurrent callers in one
  // write transaction and one commit: a batch runs once MaxBatchSize calls
  // have arrived or MaxBatchDelay after its first call. When a function of
  // the batch fails, the transaction is rolled back and the other functions
  // run again in a new one, while the failing one is rerun alone through
  // Update and its caller gets that result. Batched functions must therefore
  // be idempotent: a function may run several times, only its last run
  // counts. An exception thrown by fn inside a batch becomes its error (see
  // batch.h); in the solo rerun it reaches the caller. Returns the commit's
  // result. Blocks the calling thread; call it without holding a transaction.
  Error Batch(const std::function<Error(Tx&)>& fn);
  // fdatasync of the file; nothing in memory. ErrDatabaseNotOpen once closed.
  Error Sync();

  birch::Stats Stats() const;
  // The mapping's address as last seen (it moves when the writer remaps).
  birch::Info Info() const;
  std::string Path() const { return path_; }
  // "DB<%q>" of the path.
  std::string String() const;
  // "birch.DB{path:%q}".
  std::string DebugString() const;
  bool IsReadOnly() const { return read_only_; }
  // The file size as last set by growing (0 until the first growth).
  int64_t Size() const { return static_cast<int64_t>(filesz_); }

  // Settings a caller may change after Open, before use.
  bool StrictMode = false;  // consistency check at every commit (with the check)
  bool NoSync = false;      // skip data syncs in Commit
  bool NoGrowSync = false;
  bool KeysPrefixCompressionDisable = false;
  int MmapFlags = 0;
  int MaxBatchSize = DefaultMaxBatchSize;
  std::chrono::nanoseconds MaxBatchDelay = DefaultMaxBatchDelay;
  // The clock of the batch delay (tests install a ManualClock; it must outlive
  // the handle). With a clock other than the system's, a batch's timer thread
  // sleeps its whole delay even when the batch ran early, and the handle's
  // destructor waits for it.
  const common::mclock::Clock* BatchClock = &common::mclock::System();
  int64_t AllocSize = DefaultAllocSize;

  // StoreSettings.
  uint32_t PageSize() const override { return page_size_; }
  bool CompressionDisabled() const override { return KeysPrefixCompressionDisable; }

  // TxHost.
  Meta CurrentMeta() override;
  std::pair<OwnedPage, Error> AllocatePages(Tx& tx, size_t count) override;
  Error Grow(uint64_t size) override;
  void RemoveTx(Tx* tx) override;
  void RemoveWriter(Tx* tx) override;
  Error WriteAt(ByteView bytes, uint64_t offset) override;
  Error WriteMetaAt(ByteView bytes, uint64_t offset) override EXCLUDES(metalock_);
  Error SyncData() override;
  void PutPageBuffer(std::unique_ptr<uint8_t[]> buf) override;
  Freelist& FreelistOf() override { return *freelist_; }
  PageView MappedPage(Pgid id, uint64_t limit) override;
  const StoreSettings& Settings() const override { return *this; }
  void YieldTx(Tx* tx) override;
  bool StrictCheck() const override { return StrictMode; }
  std::string FilePath() const override { return mem_only_ ? std::string() : path_; }
  ByteView MemoryBytes(uint64_t offset, uint64_t len) override;

  // The mapped size, for tests and diagnostics.
  uint64_t MappedSize() const { return datasz_; }

 private:
  // Runs fn on tx as a managed transaction (fn may not commit or roll it
  // back). An exception from fn rolls tx back and goes on to the caller.
  static Error RunManaged(Tx& tx, const std::function<Error(Tx&)>& fn);

  friend class internal::BatchRun;
  DB() = default;

  Error Init();
  // Reads the page size from the header of an existing file.
  Error ReadPageSize();
  Error Mmap(uint64_t min_size) REQUIRES(mmaplock_);
  Error Munmap() REQUIRES(mmaplock_);
  Error CloseLocked() REQUIRES(rwlock_, metalock_, mmaplock_);
  Error Flock(std::chrono::nanoseconds timeout);
  std::pair<std::unique_ptr<Tx>, Error> BeginTx() EXCLUDES(metalock_);
  std::pair<std::unique_ptr<Tx>, Error> BeginRWTx() EXCLUDES(metalock_);
  std::unique_ptr<uint8_t[]> GetPageBuffer() EXCLUDES(pool_mu_);
  // Whether the calling thread holds an open read-only transaction.
  bool ThreadHoldsReader() const EXCLUDES(readers_mu_);
  // The holds a transaction keeps for its life (see the top of the file).
  void holdWriter() NO_THREAD_SAFETY_ANALYSIS { rwlock_.Lock(); }
  void releaseWriter() NO_THREAD_SAFETY_ANALYSIS { rwlock_.Unlock(); }
  void holdMapShared() NO_THREAD_SAFETY_ANALYSIS { mmaplock_.LockShared(); }
  void releaseMapShared() NO_THREAD_SAFETY_ANALYSIS { mmaplock_.UnlockShared(); }

  bool read_only_ = false;
  bool mem_only_ = false;
  // From Open until close; only Open makes a handle.
  bool opened_ GUARDED_BY(metalock_) = true;
  std::string path_;
  std::unique_ptr<File> file_;     // null once closed
  const uint8_t* data_ = nullptr;  // the file's current view
  uint64_t datasz_ = 0;
  uint64_t filesz_ = 0;
  uint32_t page_size_ = 0;
  Tx* rwtx_ = nullptr;
  std::vector<Tx*> txs_ GUARDED_BY(metalock_);
  std::unique_ptr<Freelist> freelist_;
  birch::Stats stats_ GUARDED_BY(statlock_);

  common::sync::Mutex pool_mu_;
  std::vector<std::unique_ptr<uint8_t[]>> page_pool_ GUARDED_BY(pool_mu_);

  RWLock rwlock_;
  common::sync::Mutex metalock_;
  common::sync::CondVar txs_done_;  // with metalock_: no read-only transaction left
  RWLock mmaplock_;
  mutable RWLock statlock_;

  common::sync::Mutex batch_mu_;
  // The batch collecting calls.
  std::shared_ptr<internal::BatchRun> batch_ GUARDED_BY(batch_mu_);
  // Background batch threads still running; the destructor waits for them.
  common::sync::Mutex background_mu_;
  common::sync::CondVar background_cv_;
  int background_ GUARDED_BY(background_mu_) = 0;

  mutable common::sync::Mutex readers_mu_;
  std::unordered_map<std::thread::id, int> readers_by_thread_ GUARDED_BY(readers_mu_);
};

}  // namespace state::birch
