// The store-backed database and the in-memory databases.
#include "ethdb/birch_database.h"

#include <array>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "common/dbutils/buckets.h"
#include "common/dbutils/keys.h"
#include "common/errors/panic.h"
#include "ethdb/birch_kv.h"
#include "ethdb/birch_store.h"
#include "ethdb/history.h"
#include "ethdb/id.h"
#include "ethdb/mutation.h"
#include "ethdb/rewind.h"
#include "log/log.h"

namespace state::ethdb {

namespace errors = common::errors;
namespace dbutils = common::dbutils;

namespace {

constexpr uint32_t kFileMode = 0600;
// Serves both as the name handed to the store when it opens and as the label in the log.
constexpr const char* kInMemory = "in-memory";

// All buckets are made in one write transaction, so a failure part-way leaves none of the new ones
// behind. Ensure accepts a bucket that already exists, which lets an existing file pass through
// here on reopening.
Error CreateTableBuckets(birch::DB& db) {
  return db.Update([](birch::Tx& tx) -> Error {
    for (std::string_view name : dbutils::Buckets) {
      if (auto [b, err] = store::Ensure(tx, dbutils::NameBytes(name)); err) return err;
    }
    return Error();
  });
}

std::unique_ptr<birch::DB> OpenMemStore() {
  birch::Options opts;
  opts.MemOnly = true;
  auto [db, err] = birch::DB::Open(kInMemory, kFileMode, &opts);
  if (err) errors::Fatalf("open in-memory database: {}", err);
  // The explicit move is needed: db is a structured binding, which a return statement does not
  // move from by itself, and a unique_ptr cannot be copied.
  return std::move(db);
}

}  // namespace

BirchDatabase::BirchDatabase(std::unique_ptr<birch::DB> db, const std::string& label)
    : db_(std::move(db)), log_(log::New("database", label)), id_(NextID()) {}

BirchDatabase::~BirchDatabase() = default;

std::pair<Bytes, Error> BirchDatabase::Get(ByteView bucket, ByteView key) {
  // The value is copied while the transaction is open, so the result does not refer to store
  // memory. A stored empty value still sets found and counts as present; an absent key or bucket
  // leaves it unset.
  std::optional<Bytes> found;
  Error err = db_->View([&](birch::Tx& tx) -> Error {
    if (birch::Bucket* b = store::Lookup(tx, bucket)) {
      if (auto v = store::Get(*b, key)) found.emplace(v->begin(), v->end());
    }
    return Error();
  });
  if (found) return {std::move(*found), err};
  return {Bytes(), ErrKeyNotFound};
}

std::pair<Bytes, Error> BirchDatabase::GetAsOf(ByteView bucket, ByteView hBucket, ByteView key,
                                               uint64_t timestamp) {
  // Starts as "not found" and is overwritten by the first source that has the key. History and the
  // current bucket are read in one transaction, so a write between the two lookups cannot mix
  // versions.
  std::pair<Bytes, Error> out{Bytes(), ErrKeyNotFound};
  Error err = db_->View([&](birch::Tx& tx) -> Error {
    auto [value, herr] = BirchDBFindByHistory(tx, hBucket, key, timestamp);
    if (!herr) {
      out = {std::move(value), Error()};
      return Error();
    }
    // Whatever failed in history, the current value is the best answer left:
    // callers take any error as "no value" anyway.
    log::Debug("BirchDB BirchDBFindByHistory err", "err", herr);
    if (birch::Bucket* b = store::Lookup(tx, bucket)) {
      if (auto v = store::Get(*b, key)) out = {Bytes(v->begin(), v->end()), Error()};
    }
    return Error();
  });
  // The lambda itself returns no error on either path, so an error here comes from the store's
  // View. A failed history lookup has already been absorbed above.
  if (err) return {Bytes(), err};
  return out;
}

std::pair<bool, Error> BirchDatabase::Has(ByteView bucket, ByteView key) {
  bool has = false;
  Error err = db_->View([&](birch::Tx& tx) -> Error {
    // Presence is tested, not content, so a key stored with an empty value gives true.
    if (birch::Bucket* b = store::Lookup(tx, bucket)) has = store::Get(*b, key).has_value();
    return Error();
  });
  return {has, err};
}

Error BirchDatabase::MultiWalk(ByteView bucket, std::span<const Bytes> startkeys,
                               std::span<const unsigned> fixedbits, const MultiWalker& walker) {
  // Checked before the bucket is looked up, so bad ranges are reported even when the bucket is
  // missing.
  if (Error err = CheckRanges(startkeys, fixedbits)) return err;
  return db_->View([&](birch::Tx& tx) -> Error {
    birch::Bucket* b = store::Lookup(tx, bucket);
    if (b == nullptr) return Error();
    store::Cursor c(*b);
    return MultiWalkCursor(c, startkeys, fixedbits, walker);
  });
}

Error BirchDatabase::Walk(ByteView bucket, ByteView startkey, unsigned fixedbits,
                          const Walker& walker) {
  // The start key must cover all fixed bits: 12 bits need 2 bytes, so a one-byte start key with
  // fixedbits 12 is refused, whether or not the bucket exists.
  if (startkey.size() < FixedBits(fixedbits).bytes) return ErrShortStartKey;
  return db_->View([&](birch::Tx& tx) -> Error {
    birch::Bucket* b = store::Lookup(tx, bucket);
    if (b == nullptr) return Error();
    store::Cursor c(*b);
    return WalkCursor(c, startkey, fixedbits, walker);
  });
}

Error BirchDatabase::WalkAsOf(ByteView bucket, ByteView hBucket, ByteView startkey,
                              unsigned fixedbits, uint64_t timestamp, const Walker& walker) {
  const bool current = AsText(bucket) == dbutils::CurrentStateBucket;
  if (current && AsText(hBucket) == dbutils::AccountsHistoryBucket) {
    return db_->View([&](birch::Tx& tx) {
      return WalkAccountsAsOf(tx, startkey, fixedbits, timestamp, walker);
    });
  }
  if (current && AsText(hBucket) == dbutils::StorageHistoryBucket) {
    // Reported keys drop the incarnation: address hash, then slot-key hash.
    std::array<uint8_t, 2 * dbutils::kHashLength> key;
    // Joins the two key parts into one buffer shared by all calls of the walk. The next entry
    // overwrites it, so a walker that keeps a key must copy it. The view passed on covers just the
    // bytes written for this entry.
    auto split = [&](ByteView addrHash, ByteView seckey, ByteView value) {
      std::memcpy(key.data(), addrHash.data(), addrHash.size());
      std::memcpy(key.data() + addrHash.size(), seckey.data(), seckey.size());
      return walker(ByteView(key).first(addrHash.size() + seckey.size()), value);
    };
    return db_->View(
        [&](birch::Tx& tx) { return WalkStorageAsOf(tx, startkey, fixedbits, timestamp, split); });
  }
  // Fatal must not return, since the function has no result to give on this path.
  errors::Fatal("Not implemented for arbitrary buckets");
}

Error BirchDatabase::Put(ByteView bucket, ByteView key, ByteView value) {
  return db_->Update([&](birch::Tx& tx) -> Error {
    // Creating the bucket and writing the key share one transaction. If the put fails, for
    // instance on an empty key, a bucket created for it disappears too.
    auto [b, err] = store::Ensure(tx, bucket);
    if (err) return err;
    return b->Put(key, value);
  });
}

Error BirchDatabase::Delete(ByteView bucket, ByteView key) {
  return db_->Update([&](birch::Tx& tx) -> Error {
    // Lookup rather than Ensure, so deleting from a missing bucket succeeds without creating it.
    birch::Bucket* b = store::Lookup(tx, bucket);
    if (b == nullptr) return Error();
    return b->Delete(key);
  });
}

std::pair<uint64_t, Error> BirchDatabase::Ancients() { return {0, errNotSupported}; }

void BirchDatabase::Close() {
  if (closed_) return;
  // Set before the store is asked to close, so a failed close is logged once and not tried again.
  closed_ = true;
  if (Error err = db_->Close()) {
    log_->Error("Failed to close database", "err", err);
  } else {
    log_->Info("Database closed");
  }
}

int64_t BirchDatabase::DiskSize() { return db_->Size(); }

std::pair<std::vector<Bytes>, Error> BirchDatabase::Keys() {
  std::vector<Bytes> keys;
  Error err = db_->View([&](birch::Tx& tx) -> Error {
    return store::ForEachTop(tx, [&](ByteView name, birch::Bucket& b) -> Error {
      return store::ForEach(b, [&](ByteView k, std::optional<ByteView>) -> Error {
        // The result is flat, two entries per key: bucket CST with keys a and b gives CST, a, CST,
        // b. A bucket without keys adds nothing, and a nested bucket is listed by its name like a
        // key.
        keys.emplace_back(name.begin(), name.end());
        keys.emplace_back(k.begin(), k.end());
        return Error();
      });
    });
  });
  if (err) return {{}, err};
  return {std::move(keys), Error()};
}

std::shared_ptr<Database> BirchDatabase::MemCopy() {
  std::unique_ptr<birch::DB> copy = OpenMemStore();
  Error err = db_->View([&](birch::Tx& src) -> Error {
    return store::ForEachTop(src, [&](ByteView name, birch::Bucket& from) -> Error {
      // One write transaction per bucket, while the source's read
      // transaction gives every bucket the same version.
      Error werr = copy->Update([&](birch::Tx& dst) -> Error {
        // The flag makes the new bucket counted, whatever kind the source bucket is.
        auto created = store::Create(dst, name, true);
        if (created.second) return created.second;
        birch::Bucket* to = created.first;
        return store::ForEach(from, [&](ByteView k, std::optional<ByteView> v) -> Error {
          // An absent value marks a nested bucket. Its name is stored with an empty value and its
          // contents are not followed.
          return to->Put(k, v.value_or(ByteView()));
        });
      });
      if (werr) errors::Fatalf("copy bucket {} into memory: {}", AsText(name), werr);
      return Error();
    });
  });
  if (err) errors::Fatalf("copy database into memory: {}", err);
  return std::make_shared<BirchDatabase>(std::move(copy), kInMemory);
}

std::pair<uint64_t, Error> BirchDatabase::MultiPut(std::span<const Value> tuples) {
  // The whole list is checked before a transaction begins, so a malformed triple at the end cannot
  // leave earlier ones written. Bucket and key must be present; an absent value is allowed and
  // means deletion.
  if (tuples.size() % 3 != 0) return {0, ErrBadTuples};
  for (size_t i = 0; i < tuples.size(); i += 3) {
    if (!tuples[i] || !tuples[i + 1]) return {0, ErrBadTuples};
  }
  // Opened by hand rather than through Update, so the exits below have to end it with Rollback or
  // Commit, and its write statistics can still be read after the commit.
  auto [tx, err] = db_->Begin(true);
  if (err) return {0, err};
  std::vector<Value> pairs;
  for (size_t i = 0; i < tuples.size();) {
    const ByteView bucket = *tuples[i];
    size_t end = i;
    pairs.clear();
    // Moves end past the triples that name the same bucket. With buckets b1, b2, b1 in nine
    // values, the runs are 0 to 3, 3 to 6 and 6 to 9; the two b1 runs are not merged, because
    // sorting or joining them is left to the caller.
    for (; end < tuples.size() && AsText(*tuples[end]) == AsText(bucket); end += 3) {
      pairs.push_back(tuples[end + 1]);
      pairs.push_back(tuples[end + 2]);
    }
    auto [b, berr] = store::Ensure(*tx, bucket);
    if (!berr) berr = store::MultiPut(*b, pairs);
    if (berr) {
      // Undoes the runs already written in this call as well, not just the one that failed.
      tx->Rollback();
      return {0, berr};
    }
    i = end;
  }
  if (Error cerr = tx->Commit()) return {0, cerr};
  return {static_cast<uint64_t>(tx->Stats().Write), Error()};
}

std::unique_ptr<DbWithPendingMutations> BirchDatabase::NewBatch() {
  // The batch commits into this object later through the pointer, so the database must outlive it.
  return std::make_unique<mutation>(this);
}

Error BirchDatabase::RewindData(uint64_t from, uint64_t to, const RewindWalker& walker) {
  // The qualifier is required: inside the class the plain name finds this member, not the free
  // function.
  return ethdb::RewindData(*this, from, to, walker);
}

Error BirchDatabase::TruncateAncients(uint64_t) { return errNotSupported; }

std::pair<std::optional<Bytes>, Error> BirchDatabase::GetChangeSetByBlock(ByteView hBucket,
                                                                          uint64_t timestamp) {
  // Resolved before the transaction opens; an unsupported history bucket ends the program here
  // without touching the store.
  const std::string_view name = dbutils::ChangeSetByIndexBucket(AsText(hBucket));
  std::optional<Bytes> found;
  Error err = db_->View([&](birch::Tx& tx) -> Error {
    if (birch::Bucket* b = store::Lookup(tx, dbutils::NameBytes(name))) {
      if (auto v = detail::ChangeSetRecord(*b, timestamp)) found.emplace(v->begin(), v->end());
    }
    return Error();
  });
  if (err) return {std::nullopt, err};
  return {std::move(found), Error()};
}

Error BirchDatabase::DeleteBucket(ByteView bucket) {
  return db_->Update([&](birch::Tx& tx) { return store::DeleteTop(tx, bucket); });
}

std::unique_ptr<ethdb::KV> BirchDatabase::AbstractKV() { return BirchKV::Over(db_.get()); }

std::pair<std::unique_ptr<BirchDatabase>, Error> NewBirchDatabase(
    const std::string& path, std::chrono::nanoseconds lockTimeout) {
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  // A bare file name such as "c.db" has no parent part, so there is no folder to make.
  if (!parent.empty()) {
    std::error_code ec;
    // create_directories asks for 0777; the process umask takes its share.
    std::filesystem::create_directories(parent, ec);
    if (ec) return {nullptr, errors::Errorf("mkdir {}: {}", parent.string(), ec.message())};
  }
  birch::Options opts;  // read-write, on disk
  opts.Timeout = lockTimeout;
  auto [db, err] = birch::DB::Open(path, kFileMode, &opts);
  if (err) return {nullptr, err};
  if (Error berr = CreateTableBuckets(*db)) {
    // No BirchDatabase exists yet for the caller to close, so the store has to be closed here.
    db->Close();
    return {nullptr, berr};
  }
  return {std::make_unique<BirchDatabase>(std::move(db), path), Error()};
}

std::unique_ptr<BirchDatabase> NewMemDatabase() {
  std::unique_ptr<birch::DB> db = OpenMemStore();
  if (Error err = CreateTableBuckets(*db)) errors::Fatalf("create buckets in memory: {}", err);
  return std::make_unique<BirchDatabase>(std::move(db), kInMemory);
}

std::pair<std::unique_ptr<BirchDatabase>, birch::DB*> NewMemDatabase2() {
  auto db = std::make_unique<BirchDatabase>(OpenMemStore(), kInMemory);
  // Taken before the move, which leaves db null. The store itself stays where it is, so the handle
  // remains valid for as long as the returned database keeps it open.
  birch::DB* handle = db->KV();
  return {std::move(db), handle};
}

}  // namespace state::ethdb
