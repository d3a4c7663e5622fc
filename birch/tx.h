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
  // Data sync of the file; nothing in memory or with NoSync.
  virtual Error SyncData() = 0;
  // Takes back a one-page buffer, zeroed.
  virtual void PutPageBuffer(std::unique_ptr<uint8_t[]> buf) = 0;
  virtual Freelist& FreelistOf() = 0;
  // The mapped page id, cut to the first limit bytes of the file.
  virtual PageView MappedPage(Pgid id, uint64_t limit) = 0;
  virtual const StoreSettings& Settings() const = 0;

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
  // Information on page id; nullopt (and no error) at or above the high-water
  // mark. The free/pending answer reads the freelist: call it from the writer
  // or while no writer runs.
  std::pair<std::optional<PageInfo>, Error> Page(Pgid id);

  // The top-level bucket name, or nullptr; see Bucket::Nested.
  birch::Bucket* Bucket(ByteView name);
  // Bucket::CreateBucket and CreateBucketIfNotExists of the root bucket.
  std::pair<birch::Bucket*, Error> CreateBucket(ByteView name, bool counted);
  std::pair<birch::Bucket*, Error> CreateBucketIfNotExists(ByteView name, bool counted);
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
  Arena arena_;
  std::thread::id owner_;  // the thread that began it (for the self-wait test)
};

}  // namespace state::birch
