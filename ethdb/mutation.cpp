// The batch of pending writes.
#include "ethdb/mutation.h"

#include <mutex>

#include "common/errors/panic.h"
#include "common/tuples.h"
#include "ethdb/rewind.h"

namespace state::ethdb {

namespace errors = common::errors;

// Pending writes gather in puts_ under mu_, and Commit turns them into one sorted list for the
// database's MultiPut. Get and Has look in puts_ first and ask db_ only when there is no entry.
// Operations that make no sense without a database reach it through Db, which stops the process
// with the given message when db_ is null. Because db_ may itself be a batch, a call can pass down
// a chain of batches, each with its own lock.
Database& mutation::Db(const char* what) {
  if (db_ == nullptr) errors::Fatal(what);
  return *db_;
}

std::pair<Bytes, Error> mutation::Get(ByteView bucket, ByteView key) {
  {
    std::shared_lock lock(mu_);
    if (const putsBucket* b = puts_.Bucket(bucket)) {
      auto [value, found] = b->Get(key);
      if (found) {
        // Found with a null value is a pending deletion. It must end the lookup here, since the
        // database may still hold the old value.
        if (value == nullptr) return {Bytes(), ErrKeyNotFound};
        // The value is copied while the lock is held; a writer could replace the entry as soon as
        // it is released.
        return {*value, Error()};
      }
    }
  }
  if (db_ == nullptr) return {Bytes(), ErrKeyNotFound};
  return db_->Get(bucket, key);
}

std::pair<Bytes, Error> mutation::GetAsOf(ByteView bucket, ByteView hBucket, ByteView key,
                                          uint64_t timestamp) {
  return Db("Not implemented").GetAsOf(bucket, hBucket, key, timestamp);
}

std::pair<bool, Error> mutation::Has(ByteView bucket, ByteView key) {
  {
    std::shared_lock lock(mu_);
    if (const putsBucket* b = puts_.Bucket(bucket); b && b->Get(key).second) return {true, Error()};
  }
  if (db_ == nullptr) return {false, Error()};
  return db_->Has(bucket, key);
}

Error mutation::MultiWalk(ByteView bucket, std::span<const Bytes> startkeys,
                          std::span<const unsigned> fixedbits, const MultiWalker& walker) {
  return Db("Not implemented").MultiWalk(bucket, startkeys, fixedbits, walker);
}

Error mutation::Walk(ByteView bucket, ByteView startkey, unsigned fixedbits, const Walker& walker) {
  return Db("Not implemented").Walk(bucket, startkey, fixedbits, walker);
}

Error mutation::WalkAsOf(ByteView bucket, ByteView hBucket, ByteView startkey, unsigned fixedbits,
                         uint64_t timestamp, const Walker& walker) {
  return Db("Not implemented").WalkAsOf(bucket, hBucket, startkey, fixedbits, timestamp, walker);
}

Error mutation::Put(ByteView bucket, ByteView key, ByteView value) {
  std::unique_lock lock(mu_);
  puts_.Set(bucket, key, value);
  return Error();
}

Error mutation::Delete(ByteView bucket, ByteView key) {
  std::unique_lock lock(mu_);
  puts_.Delete(bucket, key);
  return Error();
}

std::pair<uint64_t, Error> mutation::Ancients() { return {0, errNotSupported}; }

int64_t mutation::DiskSize() { return db_ == nullptr ? 0 : db_->DiskSize(); }

uint64_t mutation::ID() { return Db("batch without a database has no ID").ID(); }

int mutation::IdealBatchSize() {
  return Db("batch without a database has no ideal batch size").IdealBatchSize();
}

std::pair<std::vector<Bytes>, Error> mutation::Keys() {
  std::shared_lock lock(mu_);
  common::Tuples tuples(puts_.Size(), 2, 1);
  for (const auto& [bucket, entries] : puts_.Buckets()) {
    for (const auto& [key, value] : entries.Entries()) {
      if (Error err = tuples.Append({AsBytes(bucket), AsBytes(key)})) {
        return {{}, errors::Errorf("tuples.Append failed: {}", err)};
      }
    }
  }
  tuples.Sort();
  std::vector<Bytes> out;
  out.reserve(tuples.Values.size());
  // Dereferencing is sound because the bucket and key appended above are never absent.
  for (const auto& v : tuples.Values) out.emplace_back(v->begin(), v->end());
  return {std::move(out), Error()};
}

std::shared_ptr<Database> mutation::MemCopy() {
  // Aliasing constructor with no owner: the batch does not own its database.
  return std::shared_ptr<Database>(std::shared_ptr<Database>(), &Db("Not implemented"));
}

std::pair<uint64_t, Error> mutation::MultiPut(std::span<const Value> tuples) {
  if (tuples.size() % 3 != 0) return {0, ErrBadTuples};
  for (size_t i = 0; i < tuples.size(); i += 3) {
    // The whole list is checked before the first Set, so a bad last triple cannot leave earlier
    // ones recorded.
    if (!tuples[i] || !tuples[i + 1]) return {0, ErrBadTuples};
  }
  // One lock for the whole list: a concurrent Get or Keys sees all of it or none.
  std::unique_lock lock(mu_);
  for (size_t i = 0; i < tuples.size(); i += 3)
    puts_.Set(*tuples[i], *tuples[i + 1], tuples[i + 2]);
  return {0, Error()};
}

std::unique_ptr<DbWithPendingMutations> mutation::NewBatch() {
  return std::make_unique<mutation>(this);
}

Error mutation::RewindData(uint64_t from, uint64_t to, const RewindWalker& walker) {
  Db("Not implemented");  // the rewind reads through Walk, which needs the database
  // The qualified name reaches the free function; a bare RewindData would find this member
  // instead.
  return ethdb::RewindData(*this, from, to, walker);
}

Error mutation::TruncateAncients(uint64_t) { return errNotSupported; }

uint64_t mutation::BatchSize() {
  std::shared_lock lock(mu_);
  return puts_.Size();
}

std::pair<uint64_t, Error> mutation::Commit() {
  // Returns before puts_ is touched, so the entries stay pending and BatchSize does not change.
  if (db_ == nullptr) return {0, Error()};
  std::unique_lock lock(mu_);
  common::Tuples tuples(puts_.Size(), 3, 1);
  for (const auto& [bucket, entries] : puts_.Buckets()) {
    for (const auto& [key, value] : entries.Entries()) {
      // Starts absent, which MultiPut takes as a deletion. An entry with an empty value becomes a
      // present view of length zero and is stored.
      Value v;
      if (value) v = ByteView(*value);
      if (Error err = tuples.Append({AsBytes(bucket), AsBytes(key), v})) {
        return {0, errors::Errorf("tuples.Append failed: {}", err)};
      }
    }
  }
  tuples.Sort();
  auto [written, err] = db_->MultiPut(tuples.Values);
  if (err) return {0, errors::Errorf("db.MultiPut failed: {}", err)};
  // Cleared only after MultiPut has succeeded: the views collected above are over bytes owned by
  // puts_, and the error returns need the entries kept for another Commit.
  puts_ = puts();
  return {written, Error()};
}

void mutation::Rollback() {
  std::unique_lock lock(mu_);
  puts_ = puts();
}

birch::DB* mutation::KV() {
  // A cast across to a sibling base; it gives null for a null db_ and for a database that is no
  // HasKV. A parent batch is a HasKV, so the question travels down the chain.
  auto* kv = dynamic_cast<HasKV*>(db_);
  return kv == nullptr ? nullptr : kv->KV();
}

}  // namespace state::ethdb
