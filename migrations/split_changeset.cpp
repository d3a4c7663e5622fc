// "split_changeset": the old single change-set bucket split into the account
// and storage change-set buckets, one store transaction per batch.
#include <optional>
#include <vector>

#include "birch/bucket.h"
#include "birch/cursor.h"
#include "birch/db.h"
#include "birch/tx.h"
#include "common/bytes.h"
#include "common/changeset/account_encoding.h"
#include "common/changeset/storage_encoding.h"
#include "common/dbutils/buckets.h"
#include "common/dbutils/timestamp.h"
#include "common/format.h"
#include "common/mclock/mclock.h"
#include "ethdb/birch_database.h"
#include "log/logger.h"
#include "migrations/migrations.h"

namespace state::migrations {

namespace {

namespace changeset = common::changeset;
namespace dbutils = common::dbutils;
using Bytes = ethdb::Bytes;
using ByteView = ethdb::ByteView;
using common::mclock::AbsTime;

// Keys and values of one destination bucket, alternating, in the order met.
using Pairs = std::vector<Bytes>;

// Formats the span from start to now on the monotonic clock; commit uses it for both the batch
// time and the total time in its log line.
std::string Since(AbsTime start) {
  return common::DurationText(common::mclock::Now().Sub(start).count());
}

// The moved form of an old record's value: re-encoded with thin history,
// else the bytes as they are.
template <class Encode>
std::pair<Bytes, Error> Moved(ByteView value, bool thinHistory, Encode encode) {
  // The value is a view into the store, so it is copied to outlive the cursor's position. Without
  // thin history the bytes are not decoded, so a malformed value passes through unnoticed here.
  if (!thinHistory) return {Bytes(value.begin(), value.end()), Error()};
  auto [set, derr] = changeset::DecodeChangeSet(value);
  if (derr) return {Bytes(), derr};
  return encode(set);
}

// Takes pairs laid out as key, value, key, value and writes them in one call. An empty list
// returns before the bucket is created, so a batch with no storage records leaves that bucket
// untouched.
Error PutAll(birch::Tx& tx, std::string_view bucket, const Pairs& pairs) {
  if (pairs.empty()) return Error();
  auto [b, err] = tx.CreateBucketIfNotExists(dbutils::NameBytes(bucket), false);
  if (err) return err;
  // The list holds views into pairs and copies no bytes, so pairs must stay unchanged until
  // MultiPut returns.
  std::vector<std::optional<ByteView>> list(pairs.begin(), pairs.end());
  return b->MultiPut(list);
}

// Run repeats batch, one transaction at a time, until done_ is set. Within a batch, record sorts
// old records into the in-memory lists and commit writes them out and deletes the originals. The
// lists carry over between calls, so an object whose Run failed must not be run again.
class Split {
 public:
  Split(ethdb::BirchDatabase& db, int batchSize, bool thinHistory)
      : db_(db), batchSize_(batchSize), thinHistory_(thinHistory) {}

  Error Run() {
    // A stored key means an earlier run stopped part way, and the walk resumes from it. A missing
    // key is the normal fresh start; any other read error ends the run before anything is moved.
    auto [resume, err] = db_.Get(dbutils::NameBytes(dbutils::DatabaseInfoBucket),
                                 dbutils::NameBytes(dbutils::LastBatchKeyForSplitChangesetMigration));
    if (!err) {
      current_ = std::move(resume);
    } else if (!common::errors::Is(err, ethdb::ErrKeyNotFound)) {
      return err;
    }
    start_ = common::mclock::Now();
    while (!done_) {
      if (Error terr = db_.KV()->Update([this](birch::Tx& tx) { return batch(tx); })) return terr;
    }
    return Error();
  }

 private:
  Error batch(birch::Tx& tx) {
    birch::Bucket* old = tx.Bucket(dbutils::NameBytes(dbutils::ChangeSetBucket));
    auto [info, ierr] = tx.CreateBucketIfNotExists(dbutils::NameBytes(dbutils::DatabaseInfoBucket), false);
    if (ierr) return ierr;
    // Without the old bucket there is nothing to split, so the migration succeeds at once.
    if (old == nullptr) {
      done_ = true;
      return Error();
    }
    birch::Cursor c = old->Cursor();
    // An empty resume key counts as no key and starts at the first record.
    birch::KeyValue kv = current_ && !current_->empty() ? c.Seek(*current_) : c.First();
    // The first key of the next batch, copied before the deletions move it.
    std::optional<Bytes> next;
    while (kv.first) {
      // Records are gathered during the walk and written afterwards, so the bucket is not changed
      // while the cursor is still reading it.
      if (Error err = record(*kv.first, kv.second.value_or(ByteView()))) return err;
      kv = c.Next();
      // rows_ is tested before it is incremented, so a full batch holds batchSize_ + 1 records:
      // with batchSize_ 2, rows_ is 0, 1 and 2 after the first three records, and the third
      // triggers the commit. Running out of records commits a shorter batch.
      if (rows_ >= batchSize_ || !kv.first) {
        if (kv.first) next.emplace(kv.first->begin(), kv.first->end());
        if (Error err = commit(tx, *old)) return err;
        rows_ = 0;
        break;
      }
      ++rows_;
    }
    const ByteView resumeKey = dbutils::NameBytes(dbutils::LastBatchKeyForSplitChangesetMigration);
    if (next) {
      current_ = std::move(next);
      // The resume key goes into the same transaction as the moved records and the deletions, so
      // the stored position agrees with what has been moved.
      return info->Put(resumeKey, *current_);
    }
    done_ = true;
    // The walk has reached the end, so the stored position is dropped and a later run would not
    // resume from a stale key.
    return info->Delete(resumeKey);
  }

  Error record(ByteView key, ByteView value) {
    remove_.emplace_back(key.begin(), key.end());
    // An old key is a block number followed by the name of a history bucket. That name picks the
    // destination, and the new key keeps the number alone, since the bucket now tells the two
    // kinds apart.
    auto [ts, terr] = dbutils::DecodeTimestamp(key);
    if (terr) {
      return common::errors::Errorf("change-set key {}: {}", common::Bytes2Hex(key), terr);
    }
    lastBlock_ = ts.number;
    const std::string_view suffix = ethdb::AsText(ts.rest);
    if (suffix == dbutils::AccountsHistoryBucket) {
      auto [moved, err] = Moved(value, thinHistory_, changeset::EncodeAccounts);
      if (err) return err;
      accounts_.push_back(dbutils::EncodeTimestamp(ts.number));
      accounts_.push_back(std::move(moved));
    } else if (suffix == dbutils::StorageHistoryBucket) {
      auto [moved, err] = Moved(value, thinHistory_, [](changeset::ChangeSet& s) {
        auto res = changeset::EncodeStorage(s);
        // The error is logged here and still returned, so it also stops the migration.
        if (res.second) log::Error("Error on encode storage changeset", "err", res.second);
        return res;
      });
      if (err) return err;
      storage_.push_back(dbutils::EncodeTimestamp(ts.number));
      storage_.push_back(std::move(moved));
    }
    return Error();
  }

  // Runs inside the batch's transaction: new records first, then deletion of the old keys, then
  // the log line.
  Error commit(birch::Tx& tx, birch::Bucket& old) {
    const AbsTime commitStart = common::mclock::Now();
    if (Error err = PutAll(tx, dbutils::StorageChangeSetBucket, storage_)) return err;
    if (Error err = PutAll(tx, dbutils::AccountChangeSetBucket, accounts_)) return err;
    for (const Bytes& k : remove_) {
      if (Error err = old.Delete(k)) return err;
    }
    log::Warn("Commit", "block", lastBlock_, "commit time", Since(commitStart), "migration time",
              Since(start_));
    // Emptied for the next batch, which would otherwise write and delete the same records again.
    storage_.clear();
    accounts_.clear();
    remove_.clear();
    return Error();
  }

  ethdb::BirchDatabase& db_;
  const int batchSize_;
  const bool thinHistory_;
  AbsTime start_;
  // Where the next batch starts; unset on a fresh start.
  std::optional<Bytes> current_;
  std::vector<Bytes> remove_;
  Pairs accounts_, storage_;
  int rows_ = 0;
  // Block of the last decoded key, kept for the log line.
  uint64_t lastBlock_ = 0;
  bool done_ = false;
};

}  // namespace

Migration splitChangeSetMigration(int batchSize) {
  return Migration{"split_changeset",
                   [batchSize](ethdb::Database& db, bool, bool, bool, bool, bool thinHistory) -> Error {
                     // The split needs the store's own transactions and cursors, which the general
                     // database interface does not offer here, so another kind of database is
                     // refused with errOnlyBirchDb.
                     auto* store = dynamic_cast<ethdb::BirchDatabase*>(&db);
                     if (store == nullptr) return errOnlyBirchDb;
                     return Split(*store, batchSize, thinHistory).Run();
                   }};
}

}  // namespace state::migrations
