// The batch: puts and deletes collected in memory over a database (possibly
// another batch) and written by Commit in one MultiPut, so in one store
// transaction.
//
// Reads of single keys (Get, Has) see pending entries first; walks, reads as
// of a past block and rewinding go to the database and do not see them.
// Values are copied into the batch, so callers may reuse their buffers, and
// Get returns a copy.
//
// Without a database (never made so by NewBatch, still guarded): Commit
// writes nothing and succeeds, Get gives ErrKeyNotFound and Has false for
// keys without entries, DiskSize is 0; walks, GetAsOf, RewindData and
// MemCopy stop the process with "Not implemented"; ID and IdealBatchSize
// need a database and stop the process without one.
//
// Thread-safety: may be shared by threads. Writers and Commit take the write
// lock (Commit holds it across the database's MultiPut); Get, Has, BatchSize
// and Keys take the read lock, and Get and Has release it before asking the
// database. Walks take no lock. The database must outlive the batch.
#pragma once

#include <shared_mutex>

#include "ethdb/interface.h"
#include "ethdb/puts.h"

namespace state::ethdb {

class mutation final : public DbWithPendingMutations, public HasKV {
 public:
  // db may be nullptr (see above).
  explicit mutation(Database* db) : db_(db) {}

  // Getter.
  std::pair<Bytes, Error> Get(ByteView bucket, ByteView key) override;
  std::pair<Bytes, Error> GetAsOf(ByteView bucket, ByteView hBucket, ByteView key,
                                  uint64_t timestamp) override;
  // True for a pending deletion too.
  std::pair<bool, Error> Has(ByteView bucket, ByteView key) override;
  Error MultiWalk(ByteView bucket, std::span<const Bytes> startkeys,
                  std::span<const unsigned> fixedbits, const MultiWalker& walker) override;
  Error Walk(ByteView bucket, ByteView startkey, unsigned fixedbits, const Walker& walker) override;
  Error WalkAsOf(ByteView bucket, ByteView hBucket, ByteView startkey, unsigned fixedbits,
                 uint64_t timestamp, const Walker& walker) override;

  // Putter, Deleter: never fail.
  Error Put(ByteView bucket, ByteView key, ByteView value) override;
  Error Delete(ByteView bucket, ByteView key) override;

  // Database.
  std::pair<uint64_t, Error> Ancients() override;
  // Drops the pending entries, as Rollback.
  void Close() override { Rollback(); }
  int64_t DiskSize() override;
  uint64_t ID() override;
  int IdealBatchSize() override;
  // Pending entries only (deletions included), ordered by key bytes alone.
  std::pair<std::vector<Bytes>, Error> Keys() override;
  // The database itself, not a copy, without the pending entries; the
  // pointer does not own it.
  std::shared_ptr<Database> MemCopy() override;
  // Records each triple as Put or Delete do; returns 0. ErrBadTuples (and
  // nothing recorded) for a list that is not whole triples or lacks a bucket
  // or key.
  std::pair<uint64_t, Error> MultiPut(std::span<const Value> tuples) override;
  // A batch whose database is this batch: its Commit lands here.
  std::unique_ptr<DbWithPendingMutations> NewBatch() override;
  Error RewindData(uint64_t from, uint64_t to, const RewindWalker& walker) override;
  Error TruncateAncients(uint64_t items) override;

  // DbWithPendingMutations.
  uint64_t BatchSize() override;
  // All entries sorted by key alone (an unstable sort: the bucket takes no
  // part) in one MultiPut of the database. On failure ("db.MultiPut failed:
  // ...") every entry stays pending.
  std::pair<uint64_t, Error> Commit() override;
  void Rollback() override;

  // HasKV: the database's store handle when it has one.
  birch::DB* KV() override;

 private:
  Database& Db(const char* what);

  puts puts_;
  std::shared_mutex mu_;
  Database* db_;
};

}  // namespace state::ethdb
