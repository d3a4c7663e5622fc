// Walks as of a past block: a cursor over the current state merged with a
// cursor over a history bucket, in one read transaction.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <unordered_map>

#include "common/bytes.h"
#include "common/changeset/account_encoding.h"
#include "common/changeset/storage_encoding.h"
#include "common/dbutils/buckets.h"
#include "common/dbutils/keys.h"
#include "ethdb/birch_store.h"
#include "ethdb/history.h"
#include "ethdb/split_cursor.h"
#include "ethdb/walk.h"

namespace state::ethdb {

namespace errors = common::errors;
namespace dbutils = common::dbutils;
namespace changeset = common::changeset;

namespace {

constexpr size_t kHash = dbutils::kHashLength;
constexpr size_t kStoragePrefix = kHash + dbutils::kIncarnationLength;
constexpr size_t kStorageKey = kStoragePrefix + kHash;
// The address hash of a storage key: the bits below which a walk is one of
// the whole range rather than of one address.
constexpr unsigned kAddressBits = 8 * kHash;

// The three buckets a walk merges and reads: current state, history index,
// change sets.
struct WalkBuckets {
  birch::Bucket* main = nullptr;
  birch::Bucket* history = nullptr;
  birch::Bucket* changes = nullptr;
};

struct BucketName {
  std::string_view name;
  const char* missing;  // the error when the bucket is not there
};

Error LookUp(birch::Tx& tx, const BucketName (&names)[3], WalkBuckets& out) {
  birch::Bucket** slots[3] = {&out.main, &out.history, &out.changes};
  for (int i = 0; i < 3; ++i) {
    *slots[i] = store::Lookup(tx, dbutils::NameBytes(names[i].name));
    if (*slots[i] == nullptr) return errors::New(names[i].missing);
  }
  return Error();
}

// Unsigned bytewise order, a proper prefix first.
int Compare(ByteView a, ByteView b) {
  const size_t n = std::min(a.size(), b.size());
  if (n > 0) {
    if (int c = std::memcmp(a.data(), b.data(), n)) return c;
  }
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

// The change-set records a walk has read, by block: a walk meets the same
// few recent blocks again and again, and the views stay valid until its
// transaction ends.
class Records {
 public:
  explicit Records(birch::Bucket& b) : b_(b) {}
  std::optional<ByteView> Get(uint64_t block) {
    if (auto it = seen_.find(block); it != seen_.end()) return it->second;
    std::optional<ByteView> r = detail::ChangeSetRecord(b_, block);
    if (r) seen_.emplace(block, *r);
    return r;
  }

 private:
  birch::Bucket& b_;
  std::unordered_map<uint64_t, ByteView> seen_;
};

// One side of the account merge: the entry its cursor is at, while that lies
// in the walk's range (plain views: copying optionals here cost more than
// the cursor's step).
struct Side {
  bool ok = false;
  ByteView key, value;
};

Side At(const CursorEntry& e, ByteView start, const FixedBits& fb) {
  Side s;
  if (!e.key) return s;
  const ByteView k = *e.key;
  if (fb.bytes != 0 && (k.size() < fb.bytes || !MatchesFixed(k, start, fb))) return s;
  s.ok = true;
  s.key = k;
  if (e.value) s.value = *e.value;
  return s;
}

Error MissingRecord(uint64_t block, uint64_t timestamp) {
  return errors::Errorf("could not find ChangeSet record for index entry {} (query timestamp {})",
                        block, timestamp);
}

}  // namespace

Error WalkAccountsAsOf(birch::Tx& tx, ByteView startkey, unsigned fixedbits, uint64_t timestamp,
                       const Walker& walker) {
  WalkBuckets b;
  if (Error err = LookUp(tx,
                         {{dbutils::CurrentStateBucket, "currentStateBucket not found"},
                          {dbutils::AccountsHistoryBucket, "accountsHistoryBucket not found"},
                          {dbutils::AccountChangeSetBucket, "accountChangeBucket not found"}},
                         b)) {
    return err;
  }
  detail::CodeHashes code(tx);

  const FixedBits fb(fixedbits);
  if (startkey.size() < fb.bytes) return ErrShortStartKey;
  store::Cursor mc(*b.main), hc(*b.history);
  Side m = At(mc.Seek(startkey), startkey, fb), h = At(hc.Seek(startkey), startkey, fb);
  detail::IndexSearch search;
  Records records(*b.changes);
  Bytes scratch;
  for (;;) {
    if (!m.ok && !h.ok) return Error();
    const int cmp = !h.ok ? -1 : (!m.ok ? 1 : Compare(m.key, h.key));
    std::pair<bool, Error> r;
    if (cmp < 0) {
      r = walker(m.key, m.value);
    } else {
      auto [block, found] = search(h.value, timestamp);
      if (found) {
        std::optional<ByteView> record = records.Get(block);
        if (!record) return MissingRecord(block, timestamp);
        auto [value, err] = changeset::AccountChangeSetBytes(*record).FindLast(h.key);
        if (err || !value) {
          return errors::Wrap(
              err, fmt::format("could not find key {} in the ChangeSet record for index entry {} "
                               "(query timestamp {})",
                               common::Bytes2Hex(h.key), block, timestamp));
        }
        ByteView out;
        if (Error derr = detail::HistoricalAccount(code, h.key, *value, scratch, out)) return derr;
        r = walker(h.key, out);
      } else if (cmp == 0) {
        r = walker(m.key, m.value);
      } else {
        h = At(hc.Next(), startkey, fb);  // gone before timestamp and still gone
        continue;
      }
    }
    if (r.second) return r.second;
    if (!r.first) return Error();
    if (cmp <= 0) m = At(mc.Next(), startkey, fb);
    if (cmp >= 0) h = At(hc.Next(), startkey, fb);
  }
}

Error WalkStorageAsOf(birch::Tx& tx, ByteView startkey, unsigned fixedbits, uint64_t timestamp,
                      const StorageWalker& walker) {
  WalkBuckets b;
  if (Error err = LookUp(tx,
                         {{dbutils::CurrentStateBucket, "storageBucket not found"},
                          {dbutils::StorageHistoryBucket, "storageHistoryBucket not found"},
                          {dbutils::StorageChangeSetBucket, "storageChangeBucket not found"}},
                         b)) {
    return err;
  }

  if (startkey.size() < kStoragePrefix) return ErrShortStorageStartKey;
  if (startkey.size() < FixedBits(fixedbits).bytes) return ErrShortStartKey;
  // The history key is the storage key without its incarnation.
  Bytes hstart(startkey.begin(), startkey.begin() + kHash);
  hstart.insert(hstart.end(), startkey.begin() + kStoragePrefix, startkey.end());
  const bool whole = fixedbits < kAddressBits;
  const unsigned hbits = whole ? fixedbits : fixedbits - 64;
  splitCursor mc(*b.main, startkey, fixedbits, kHash, kStoragePrefix, kStorageKey);
  splitCursor hc(*b.history, hstart, hbits, kHash, kHash, 2 * kHash);
  SplitEntry m = mc.Seek(), h = hc.Seek();
  detail::IndexSearch search;
  Records records(*b.changes);
  for (;;) {
    const bool mOk = m.ok, hOk = h.ok;
    if (!mOk && !hOk) return Error();
    int cmp;
    if (!hOk) {
      cmp = -1;
    } else if (!mOk) {
      cmp = 1;
    } else {
      cmp = whole ? Compare(m.part1, h.part1) : 0;
      if (cmp == 0) cmp = Compare(m.part2, h.part2);
    }
    std::pair<bool, Error> r;
    if (cmp < 0) {
      r = walker(m.part1, m.part2, m.value);
    } else {
      auto [block, found] = search(h.value, timestamp);
      if (found) {
        std::optional<ByteView> record = records.Get(block);
        if (!record) return MissingRecord(block, timestamp);
        auto [value, err] = changeset::StorageChangeSetBytes(*record).Find(h.part1, h.part2);
        if (err || !value) {
          return errors::Errorf(
              "could not find key {}{} in the ChangeSet record for index entry {} (query "
              "timestamp {}): {}",
              common::Bytes2Hex(h.part1), common::Bytes2Hex(h.part2), block, timestamp,
              err ? err : Error(changeset::ErrNotFound));
        }
        r = walker(h.part1, h.part2, *value);
      } else if (cmp == 0) {
        r = walker(m.part1, m.part2, m.value);
      } else {
        h = hc.Next();
        continue;
      }
    }
    if (r.second) return r.second;
    if (!r.first) return Error();
    if (cmp <= 0) m = mc.Next();
    if (cmp >= 0) h = hc.Next();
  }
}

}  // namespace state::ethdb
