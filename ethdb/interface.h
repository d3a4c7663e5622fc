// The database interfaces every subsystem reads and writes through: the
// narrow views Getter, Putter, Deleter and HasKV, the whole Database, and the
// batch DbWithPendingMutations.
//
// A database is a set of named buckets, each an ordered map from byte-string
// keys to byte-string values. Bucket names and keys are byte strings here;
// common/dbutils/buckets.h gives the names (NameBytes).
//
// Validity of views: keys and values handed to walkers are the store's own
// bytes, valid only during the walker call (the walk's read transaction);
// a walker that keeps one copies it. Values returned by Get are copies owned
// by the caller. Put and MultiPut are done with their arguments when they
// return, so the caller may reuse its buffers at once.
//
// A walker must not write to the database it walks: the walk holds a read
// transaction, and a write that has to grow the store's memory map waits for
// every open read transaction to end, so it would wait forever.
//
// Thread-safety: implementations may be shared by threads; see each one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "common/errors/error.h"
#include "ethdb/errors.h"

namespace state::birch {
class DB;
}  // namespace state::birch

namespace state::ethdb {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;
// One element of a multi-put list; nullopt (an absent value) deletes the key.
using Value = std::optional<ByteView>;

// Returns (go on, error): false ends the walk with success, an error ends it
// with that error. A nested bucket's entry is reported with an empty value.
using Walker = std::function<std::pair<bool, Error>(ByteView key, ByteView value)>;
// Receives the index of the range the key falls in.
using MultiWalker = std::function<Error(int range, ByteView key, ByteView value)>;
using RewindWalker = std::function<Error(ByteView bucket, ByteView key, ByteView value)>;

// Bytes seen as text and back, without copying.
inline std::string_view AsText(ByteView b) {
  return std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
}
inline ByteView AsBytes(std::string_view s) {
  return ByteView(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

// The batch size at which callers commit a batch (BatchSize() >= it).
inline constexpr int kIdealBatchSize = 102400;

class DbWithPendingMutations;

// Read-only view.
class Getter {
 public:
  virtual ~Getter() = default;

  // A copy of the value (a stored empty value is present and empty), or
  // ErrKeyNotFound; also ErrKeyNotFound when the bucket does not exist.
  virtual std::pair<Bytes, Error> Get(ByteView bucket, ByteView key) = 0;
  // The value as of block `timestamp`, from history.
  virtual std::pair<Bytes, Error> GetAsOf(ByteView bucket, ByteView hBucket, ByteView key,
                                          uint64_t timestamp) = 0;
  // Whether a value is stored (an empty one counts); false for a missing bucket.
  virtual std::pair<bool, Error> Has(ByteView bucket, ByteView key) = 0;
  // One cursor over ascending ranges; range i holds the keys that share the
  // first fixedbits[i] bits of startkeys[i]. Entries with an empty value are
  // passed over. ErrMultiWalkRanges for no range or lists of unequal length,
  // ErrShortStartKey for a start key shorter than its fixed bytes.
  virtual Error MultiWalk(ByteView bucket, std::span<const Bytes> startkeys,
                          std::span<const unsigned> fixedbits, const MultiWalker& walker) = 0;
  // The keys from the first one >= startkey that share its first fixedbits
  // bits (0: to the end of the bucket), stopping at a key shorter than the
  // fixed bytes. ErrShortStartKey when startkey is shorter than them.
  virtual Error Walk(ByteView bucket, ByteView startkey, unsigned fixedbits,
                     const Walker& walker) = 0;
  // The walk as of block `timestamp`: current state merged with history.
  virtual Error WalkAsOf(ByteView bucket, ByteView hBucket, ByteView startkey, unsigned fixedbits,
                         uint64_t timestamp, const Walker& walker) = 0;
};

class Putter {
 public:
  virtual ~Putter() = default;
  // Stores the pair, creating the bucket when missing; the store's errors
  // (empty key, key over 32768 bytes, value too large, read-only store)
  // pass through unchanged.
  virtual Error Put(ByteView bucket, ByteView key, ByteView value) = 0;
};

class Deleter {
 public:
  virtual ~Deleter() = default;
  // A missing bucket or key is no error.
  virtual Error Delete(ByteView bucket, ByteView key) = 0;
};

// A database backed by the local store.
class HasKV {
 public:
  virtual ~HasKV() = default;
  // The store handle; nullptr when there is none behind this database.
  virtual birch::DB* KV() = 0;
};

class Database : public Getter, public Putter, public Deleter {
 public:
  // errNotSupported.
  virtual std::pair<uint64_t, Error> Ancients() = 0;
  // The database must not be used afterwards.
  virtual void Close() = 0;
  // Bytes on disk as the store last grew its file.
  virtual int64_t DiskSize() = 0;
  virtual uint64_t ID() = 0;
  virtual int IdealBatchSize() = 0;
  // The flat list bucket, key, bucket, key, ... of every entry.
  virtual std::pair<std::vector<Bytes>, Error> Keys() = 0;
  // A database in memory with the same contents.
  virtual std::shared_ptr<Database> MemCopy() = 0;
  // Writes a flat list bucket, key, value, ... in one transaction; each run
  // of one bucket's triples must hold ascending keys. An absent value deletes
  // the key, an empty one is stored. ErrBadTuples for a list that is not
  // whole triples or lacks a bucket or key; nothing is written then.
  virtual std::pair<uint64_t, Error> MultiPut(std::span<const Value> tuples) = 0;
  // A new, empty batch over this database, which must outlive it.
  virtual std::unique_ptr<DbWithPendingMutations> NewBatch() = 0;
  // The old value of every key changed after block `to` up to block `from`.
  virtual Error RewindData(uint64_t from, uint64_t to, const RewindWalker& walker) = 0;
  // errNotSupported.
  virtual Error TruncateAncients(uint64_t items) = 0;
};

// A batch of pending puts and deletes, written by Commit in one transaction.
class DbWithPendingMutations : public Database {
 public:
  // The number of pending entries, deletions included.
  virtual uint64_t BatchSize() = 0;
  // Writes every pending entry; the database's count (pages written for
  // the store-backed database, 0 into another batch).
  virtual std::pair<uint64_t, Error> Commit() = 0;
  // Drops every pending entry.
  virtual void Rollback() = 0;
};

}  // namespace state::ethdb
