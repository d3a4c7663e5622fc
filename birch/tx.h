// A transaction: a consistent view of the store as of the meta record that was
// current when it began, read-only or read-write.
//
// At most one read-write transaction exists at a time; it collects changes in
// nodes and makes them durable in Commit (pages sorted by id, data sync, then
// the meta page of slot txid % 2 and its sync), so a crash before the meta
// write leaves the previous state intact. A transaction is used by one thread
// at a time; it may end on another thread than the one that began it.
// Destroying an open transaction rolls it back. It must end before its DB is
// closed or destroyed (Close waits for it).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "birch/arena.h"
#include "birch/bucket.h"
#include "birch/check.h"
#include "birch/freelist.h"
#include "birch/owners.h"
#include "birch/page.h"
#include "birch/tx_stats.h"

namespace state::birch {

class DB;
class Tx;

// A page buffer owned by a write transaction until it is written.
struct OwnedPage {
  std::unique_ptr<uint8_t[]> data;
  size_t size = 0;
};

// What a transaction needs of its database handle.
class TxHost {
 public:
  // The current meta record (the valid one with the higher txid).
  virtual Meta CurrentMeta() = 0;
  // A zeroed buffer of count pages, id and overflow set; may remap.
  virtual std::pair<OwnedPage, Error> AllocatePages(Tx& tx, size_t count) = 0;
  virtual Error Grow(uint64_t size) = 0;
  // Ends a read-only transaction: releases its map lock, merges its stats.
  virtual void RemoveTx(Tx* tx) = 0;
  // Ends the read-write transaction: releases the writer lock, sets the stats.
  virtual void RemoveWriter(Tx* tx) = 0;
  virtual Error WriteAt(ByteView bytes, uint64_t offset) = 0;
  // Writes a meta page. Readers load both meta pages when they begin, so the
  // write must not overlap that load: in memory it would be a torn copy.
  virtual Error WriteMetaAt(ByteView bytes, uint64_t offset) = 0;
  // Data sync of the file; nothing in memory or with NoSync.
  virtual Error SyncData() = 0;
  // Takes back a one-page buffer, zeroed.
  virtual void PutPageBuffer(std::unique_ptr<uint8_t[]> buf) = 0;
  virtual Freelist& FreelistOf() = 0;
  // The mapped page id, cut to the first limit bytes of the file.
  virtual PageView MappedPage(Pgid id, uint64_t limit) = 0;
  virtual const StoreSettings& Settings() const = 0;
  // Gives up a read-only transaction's hold on the map lock and takes it
  // again, after any remap that was waiting for it.
  virtual void YieldTx(Tx* tx) = 0;
  // Whether every commit runs the consistency check first.
  virtual bool StrictCheck() const = 0;
  // The file behind the store; empty in memory.
  virtual std::string FilePath() const = 0;
  // In memory: the bytes [offset, offset + len) of the store's buffer, which
  // stay valid while the transaction holds the map lock. REQUIRES: in memory
  // and inside the buffer.
  virtual ByteView MemoryBytes(uint64_t offset, uint64_t len) = 0;

 protected:
  ~TxHost() = default;
};

// Answer of Tx::Page.
struct PageInfo {
  int64_t ID = 0;
  std::string Type;
  int64_t Count = 0;
  int64_t OverflowCount = 0;
  bool operator==(const PageInfo&) const = default;
};

class Tx final : public NodeTx {
 public:
  ~Tx();
  Tx(const Tx&) = delete;
  Tx& operator=(const Tx&) = delete;

  Txid ID() const { return meta_.txid; }
  // The handle; nullptr once the transaction is closed.
  birch::DB* DB() const { return db_; }
  // High-water page id × page size: the database size this transaction sees.
  int64_t Size() const;
  bool Writable() const { return writable_; }
  // A copy of the counters.
  TxStats Stats() const { return stats_; }

  // Writes the changes; on any failure rolls back and returns the error.
  // Closed: ErrTxClosed; read-only: ErrTxNotWritable (still open). Inside
  // Update/View: the assertion "managed tx commit not allowed".
  Error Commit();
  // Closed: ErrTxClosed. Inside Update/View: "managed tx rollback not allowed".
  Error Rollback();
  // Read-only only: gives up the map lock for a moment so that a writer
  // waiting to remap runs first. Buckets and cursors stay usable; keys and
  // values read before the yield do not. On a read-write transaction it
  // throws Panic("Yielding is not possible for writeable transactions"), on
  // a closed one Panic("Trying to yeild closed transaction").
  void Yield();
  // How many times this transaction has yielded: page views taken before
  // the last yield are stale (cursors keep theirs while this is unchanged).
  uint64_t Yields() const { return yields_; }
  // fn runs after a successful commit, after the writer lock is released
  // (so it may begin a transaction), in the order registered; never after a
  // rollback or a failed commit.
  void OnCommit(std::function<void()> fn);

  // Receives each chunk of a database image; an error stops the copy.
  using Writer = std::function<Error(ByteView)>;
  // Writes a complete file image of the state this transaction began on:
  // meta 0 from the transaction's meta, meta 1 the same with txid - 1 (so
  // meta 0 is chosen when the image opens), then pages 2 .. high-water - 1
  // as committed (from the file, opened read-only with WriteFlag added; in
  // memory, from the buffer), never this transaction's dirty pages. Returns
  // the bytes handed to w. Errors: "meta 0 copy: %s", "meta 1 copy: %s",
  // "seek: %s", or the open, read or writer error; ErrTxClosed when closed.
  std::pair<int64_t, Error> WriteTo(const Writer& w);
  // WriteTo without the count.
  Error Copy(const Writer& w);
  // Creates or truncates path (mode bits when created), writes the image into
  // it and closes it. The database's own file (under any name) is refused
  // before anything is truncated.
  Error CopyFile(const std::string& path, uint32_t mode);
  // Extra open flags for the file WriteTo reads (O_DIRECT, say).
  int WriteFlag = 0;

  // Starts the consistency check on a background thread; see check.h. The
  // transaction must not change or end until the queue is closed (or the
  // receiver is destroyed, which waits for the check to stop).
  CheckErrors Check();

  // Information on page id; nullopt (and no error) at or above the high-water
  // mark. "free": free or pending in the writer's freelist, or, for a reader,
  // in the freelist its own meta names (safe beside a running writer).
  std::pair<std::optional<PageInfo>, Error> Page(Pgid id);

  // The store's freelist, for the consistency check. REQUIRES: open.
  const Freelist& FreelistForCheck() const { return host_->FreelistOf(); }

  // The top-level bucket name, or nullptr; see Bucket::Nested.
  birch::Bucket* Bucket(ByteView name);
  // Bucket::CreateBucket and CreateBucketIfNotExists of the root bucket.
  std::pair<birch::Bucket*, Error> CreateBucket(ByteView name, bool counted);
  std::pair<birch::Bucket*, Error> CreateBucketIfNotExists(ByteView name, bool counted);
  // Bucket::DeleteBucket of the root bucket.
  Error DeleteBucket(ByteView name);
  // A cursor over the root bucket: its keys are the top-level bucket names.
  birch::Cursor Cursor();
  // fn(name, bucket) for every top-level key in order (bucket nullptr for a
  // key that is not a nested bucket); the first error of fn ends the walk.
  Error ForEach(const std::function<Error(ByteView name, birch::Bucket* b)>& fn);

  // The root bucket (its keys are the names of the top-level buckets).
  birch::Bucket& RootBucket() { return *root_; }
  const Meta& MetaCopy() const { return meta_; }

  // NodeTx.
  std::pair<PageBuffer, Error> Allocate(size_t count) override;
  PageView LookupPage(Pgid id) override;
  // The mapped page of id as stored, its header id not compared (for the
  // check, which reports a mismatch instead of stopping).
  PageView StoredPage(Pgid id);
  Txid TxID() const override { return meta_.txid; }
  Pgid HighWater() const override { return meta_.pgid; }
  TxStats& Counters() override { return stats_; }
  const StoreSettings& Settings() const override { return *settings_; }
  PageFreer& Freer() override { return host_->FreelistOf(); }
  Arena& Memory() override { return arena_; }

 private:
  friend class birch::DB;
  Tx(birch::DB* db, TxHost* host, bool writable);

  bool Closed() const { return host_ == nullptr; }
  void RollbackInternal();
  void Close();
  Error WritePages();
  Error WriteMeta();
  // For the handle: the pgid the writer has reached (moves on allocation).
  Meta& MutableMeta() { return meta_; }

  bool writable_;
  bool managed_ = false;
  birch::DB* db_;
  TxHost* host_;
  const StoreSettings* settings_;
  Meta meta_;
  std::unique_ptr<birch::Bucket> root_;
  // Root buckets of ended transactions: Bucket pointers handed out stay
  // objects (reporting "tx closed") until the Tx is destroyed.
  std::vector<std::unique_ptr<birch::Bucket>> retired_;
  std::unordered_map<Pgid, OwnedPage> pages_;
  TxStats stats_;
  std::vector<std::function<void()>> commit_handlers_;
  Arena arena_;
  uint64_t yields_ = 0;
  std::thread::id owner_;  // the thread that began it (for the self-wait test)
};

}  // namespace state::birch
