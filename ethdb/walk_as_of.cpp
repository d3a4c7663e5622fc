// Walks as of a past block: a cursor over the current state merged with a
// cursor over a history bucket, in one read transaction.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "common/bytes.h"
#include "common/changeset/account_encoding.h"
#include "common/changeset/storage_encoding.h"
#include "common/dbutils/buckets.h"
#include "common/dbutils/history_index.h"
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

birch::Bucket* Bucket(birch::Tx& tx, std::string_view name) {
  return store::Lookup(tx, dbutils::NameBytes(name));
}

// Unsigned bytewise order, a proper prefix first.
int Compare(ByteView a, ByteView b) {
  const size_t n = std::min(a.size(), b.size());
  if (n > 0) {
    if (int c = std::memcmp(a.data(), b.data(), n)) return c;
  }
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

// The first recorded block >= timestamp of a stored index (empty: none).
std::pair<uint64_t, bool> Search(ByteView index, uint64_t timestamp) {
  if (index.empty()) return {0, false};
  return dbutils::WrapHistoryIndex(index).Search(timestamp);
}

Error MissingRecord(uint64_t block, uint64_t timestamp) {
  return errors::Errorf("could not find ChangeSet record for index entry {} (query timestamp {})",
                        block, timestamp);
}

}  // namespace

Error WalkAccountsAsOf(birch::Tx& tx, ByteView startkey, unsigned fixedbits, uint64_t timestamp,
                       const Walker& walker) {
  birch::Bucket* main = Bucket(tx, dbutils::CurrentStateBucket);
  if (main == nullptr) return errors::New("currentStateBucket not found");
  birch::Bucket* history = Bucket(tx, dbutils::AccountsHistoryBucket);
  if (history == nullptr) return errors::New("accountsHistoryBucket not found");
  birch::Bucket* changes = Bucket(tx, dbutils::AccountChangeSetBucket);
  if (changes == nullptr) return errors::New("accountChangeBucket not found");
  birch::Bucket* code = Bucket(tx, dbutils::ContractCodeBucket);

  const FixedBits fb(fixedbits);
  if (startkey.size() < fb.bytes) return ErrShortStartKey;
  auto inRange = [&](const CursorEntry& e) {
    return e.key && (fb.bytes == 0 || (e.key->size() >= fb.bytes && MatchesFixed(*e.key, startkey, fb)));
  };
  store::Cursor mc(*main), hc(*history);
  CursorEntry m = mc.Seek(startkey), h = hc.Seek(startkey);
  Bytes scratch;
  for (;;) {
    const bool mOk = inRange(m), hOk = inRange(h);
    if (!mOk && !hOk) return Error();
    const int cmp = !hOk ? -1 : (!mOk ? 1 : Compare(*m.key, *h.key));
    std::pair<bool, Error> r;
    if (cmp < 0) {
      r = walker(*m.key, m.value.value_or(ByteView()));
    } else {
      const ByteView hk = *h.key;
      auto [block, found] = Search(h.value.value_or(ByteView()), timestamp);
      if (found) {
        std::optional<ByteView> record = detail::ChangeSetRecord(*changes, block);
        if (!record) return MissingRecord(block, timestamp);
        auto [value, err] = changeset::AccountChangeSetBytes(*record).FindLast(hk);
        if (err || !value) {
          return errors::Wrap(
              err, fmt::format("could not find key {} in the ChangeSet record for index entry {} "
                               "(query timestamp {})",
                               common::Bytes2Hex(hk), block, timestamp));
        }
        ByteView out;
        if (Error derr = detail::HistoricalAccount(code, hk, *value, scratch, out)) return derr;
        r = walker(hk, out);
      } else if (cmp == 0) {
        r = walker(*m.key, m.value.value_or(ByteView()));
      } else {
        h = hc.Next();  // gone before timestamp and still gone
        continue;
      }
    }
    if (r.second) return r.second;
    if (!r.first) return Error();
    if (cmp <= 0) m = mc.Next();
    if (cmp >= 0) h = hc.Next();
  }
}

Error WalkStorageAsOf(birch::Tx& tx, ByteView startkey, unsigned fixedbits, uint64_t timestamp,
                      const StorageWalker& walker) {
  birch::Bucket* main = Bucket(tx, dbutils::CurrentStateBucket);
  if (main == nullptr) return errors::New("storageBucket not found");
  birch::Bucket* history = Bucket(tx, dbutils::StorageHistoryBucket);
  if (history == nullptr) return errors::New("storageHistoryBucket not found");
  birch::Bucket* changes = Bucket(tx, dbutils::StorageChangeSetBucket);
  if (changes == nullptr) return errors::New("storageChangeBucket not found");

  if (startkey.size() < kStoragePrefix) return ErrShortStorageStartKey;
  if (startkey.size() < FixedBits(fixedbits).bytes) return ErrShortStartKey;
  // The history key is the storage key without its incarnation.
  Bytes hstart(startkey.begin(), startkey.begin() + kHash);
  hstart.insert(hstart.end(), startkey.begin() + kStoragePrefix, startkey.end());
  const bool whole = fixedbits < kAddressBits;
  const unsigned hbits = whole ? fixedbits : fixedbits - 64;
  splitCursor mc(*main, startkey, fixedbits, kHash, kStoragePrefix, kStorageKey);
  splitCursor hc(*history, hstart, hbits, kHash, kHash, 2 * kHash);
  SplitEntry m = mc.Seek(), h = hc.Seek();
  for (;;) {
    const bool mOk = m.part1.has_value(), hOk = h.part1.has_value();
    if (!mOk && !hOk) return Error();
    int cmp;
    if (!hOk) {
      cmp = -1;
    } else if (!mOk) {
      cmp = 1;
    } else {
      cmp = whole ? Compare(*m.part1, *h.part1) : 0;
      if (cmp == 0) cmp = Compare(*m.part2, *h.part2);
    }
    std::pair<bool, Error> r;
    if (cmp < 0) {
      r = walker(*m.part1, *m.part2, *m.value);
    } else {
      auto [block, found] = Search(*h.value, timestamp);
      if (found) {
        std::optional<ByteView> record = detail::ChangeSetRecord(*changes, block);
        if (!record) return MissingRecord(block, timestamp);
        auto [value, err] = changeset::StorageChangeSetBytes(*record).Find(*h.part1, *h.part2);
        if (err || !value) {
          return errors::Errorf(
              "could not find key {}{} in the ChangeSet record for index entry {} (query "
              "timestamp {}): {}",
              common::Bytes2Hex(*h.part1), common::Bytes2Hex(*h.part2), block, timestamp,
              err ? err : Error(changeset::ErrNotFound));
        }
        r = walker(*h.part1, *h.part2, *value);
      } else if (cmp == 0) {
        r = walker(*m.part1, *m.part2, *m.value);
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
