// BirchDatabase: the Database over the single-file store, and the in-memory
// databases and copies over the store's memory-only mode.
//
// Each operation is one store transaction of its own: a read transaction for
// reads and walks, a write transaction (committed when the operation returns
// without error) for writes, so two calls never form one atomic change (a
// batch does). A missing bucket reads as empty (ErrKeyNotFound, false,
// walks without calls) and is created, plain, by Put and MultiPut. Store
// errors pass through unchanged; a failed write changes nothing.
//
// Reads as of a past block (GetAsOf, WalkAsOf, GetChangeSetByBlock) are one
// read transaction each and follow history.h; RewindData follows rewind.h.
//
// Thread-safety: may be shared by threads; the store admits one write
// transaction and any number of read transactions beside it. A walker must
// not write to the database it walks (see interface.h). The database is open
// from construction until Close; the code that opened it closes it.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "birch/db.h"
#include "ethdb/interface.h"
#include "ethdb/kv.h"
#include "log/logger.h"

namespace state::ethdb {

class BirchDatabase final : public Database, public HasKV {
 public:
  // Takes ownership of an open store; logs with "database" = label.
  BirchDatabase(std::unique_ptr<birch::DB> db, const std::string& label);
  ~BirchDatabase() override;
  BirchDatabase(const BirchDatabase&) = delete;
  BirchDatabase& operator=(const BirchDatabase&) = delete;

  // Getter.
  std::pair<Bytes, Error> Get(ByteView bucket, ByteView key) override;
  // The value as of block timestamp from history (history.h); when history
  // gives no answer, whatever the reason (logged at debug level on the root
  // logger), the current value; ErrKeyNotFound when neither holds the key.
  std::pair<Bytes, Error> GetAsOf(ByteView bucket, ByteView hBucket, ByteView key,
                                  uint64_t timestamp) override;
  std::pair<bool, Error> Has(ByteView bucket, ByteView key) override;
  Error MultiWalk(ByteView bucket, std::span<const Bytes> startkeys,
                  std::span<const unsigned> fixedbits, const MultiWalker& walker) override;
  Error Walk(ByteView bucket, ByteView startkey, unsigned fixedbits, const Walker& walker) override;
  // "CST" with "hAT": WalkAccountsAsOf; "CST" with "hST": WalkStorageAsOf,
  // each key reported as address hash + slot-key hash (64 bytes, a buffer
  // valid during the call). Any other pair of buckets is fatal ("Not
  // implemented for arbitrary buckets").
  Error WalkAsOf(ByteView bucket, ByteView hBucket, ByteView startkey, unsigned fixedbits,
                 uint64_t timestamp, const Walker& walker) override;

  Error Put(ByteView bucket, ByteView key, ByteView value) override;
  Error Delete(ByteView bucket, ByteView key) override;

  // Database.
  std::pair<uint64_t, Error> Ancients() override;
  // Closes the store: logs "Database closed", or "Failed to close database"
  // with the error. A second Close does nothing.
  void Close() override;
  int64_t DiskSize() override;
  uint64_t ID() override { return id_; }
  int IdealBatchSize() override { return kIdealBatchSize; }
  std::pair<std::vector<Bytes>, Error> Keys() override;
  // A new in-memory database holding the same buckets (counted), keys and
  // values; nested buckets become keys with empty values. Failures are fatal.
  std::shared_ptr<Database> MemCopy() override;
  // Each longest run of one bucket is one store multi-put (a fresh seek),
  // all in one write transaction; returns the commit's written-page count.
  std::pair<uint64_t, Error> MultiPut(std::span<const Value> tuples) override;
  std::unique_ptr<DbWithPendingMutations> NewBatch() override;
  Error RewindData(uint64_t from, uint64_t to, const RewindWalker& walker) override;
  Error TruncateAncients(uint64_t items) override;

  // HasKV.
  birch::DB* KV() override { return db_.get(); }

  // A copy of the change set of block `timestamp` that goes with history
  // bucket "hAT" ("ACS") or "hST" ("SCS"); nothing and no error when the
  // bucket or the record is missing. Another hBucket is fatal ("wrong bucket").
  std::pair<std::optional<Bytes>, Error> GetChangeSetByBlock(ByteView hBucket, uint64_t timestamp);
  // Deletes a top-level bucket with its contents; the store's error (for a
  // missing bucket too).
  Error DeleteBucket(ByteView bucket);
  // The transactional interface over this database's store. It shares the
  // store and is not closed by its own Close; this database closes it.
  // REQUIRES: this database outlives it.
  std::unique_ptr<ethdb::KV> AbstractKV();

 private:
  std::unique_ptr<birch::DB> db_;
  log::LoggerPtr log_;
  uint64_t id_;
  bool closed_ = false;
};

// Opens (creating) the store file at path with every bucket of the bucket
// table: parent folders made with mode 0777 (the umask applies), the file
// with 0600, all other store options zero. Opening waits while another
// process holds the file: without limit, or lockTimeout when it is above 0
// (then birch::ErrTimeout). A failure after the store opened closes it again.
std::pair<std::unique_ptr<BirchDatabase>, Error> NewBirchDatabase(
    const std::string& path, std::chrono::nanoseconds lockTimeout = {});

// An in-memory database with every bucket of the bucket table; fatal on failure.
std::unique_ptr<BirchDatabase> NewMemDatabase();
// An in-memory database without buckets, and its store handle (owned by the
// database); fatal on failure.
std::pair<std::unique_ptr<BirchDatabase>, birch::DB*> NewMemDatabase2();

}  // namespace state::ethdb
