// Fuzz target: reads, walks and rewinds as of a past block over a database
// holding arbitrary current state, history indexes, change sets and code
// hashes. Damaged history must give errors or fallbacks, never a crash, a
// read past a key, a storage key of the wrong length, or a write.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "common/dbutils/buckets.h"
#include "common/dbutils/history_index.h"
#include "common/dbutils/timestamp.h"
#include "ethdb/birch_database.h"

using namespace state::ethdb;
namespace dbutils = state::common::dbutils;

namespace {

const std::string_view kBuckets[] = {
    dbutils::CurrentStateBucket,     dbutils::AccountsHistoryBucket,  dbutils::StorageHistoryBucket,
    dbutils::AccountChangeSetBucket, dbutils::StorageChangeSetBucket, dbutils::ContractCodeBucket,
};

ByteView Name(std::string_view n) { return dbutils::NameBytes(n); }

}  // namespace

// Damaged change sets print a line on standard output before their error;
// keep the run's output to libFuzzer's own report.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!std::freopen("/dev/null", "w", stdout)) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint64_t n = data[0];
  auto db = NewMemDatabase();
  std::vector<Bytes> keys;
  // Records: selector, key length, key, value length (2 bytes), value. The
  // selector picks the bucket; its top bits turn the key into an encoded
  // block number and the value into a well-formed history index.
  for (size_t p = 1; p + 2 <= size;) {
    const uint8_t sel = data[p], klen = data[p + 1];
    p += 2;
    if (p + klen + 2 > size) break;
    Bytes key(data + p, data + p + klen);
    p += klen;
    const size_t vlen = std::min<size_t>((size_t{data[p]} << 8 | data[p + 1]), size - p - 2);
    p += 2;
    Bytes value(data + p, data + p + vlen);
    p += vlen;
    const std::string_view bucket = kBuckets[(sel & 0x3F) % std::size(kBuckets)];
    if ((sel & 0x80) && !key.empty()) key = dbutils::EncodeTimestamp(key[0]);
    if (sel & 0x40) {
      dbutils::HistoryIndexBytes index = dbutils::WrapHistoryIndex(Bytes());
      uint64_t last = 0;
      for (uint8_t b : value) index.Append(last += b);
      value = index.Bytes();
    }
    if (db->Put(Name(bucket), key, value)) continue;  // the store refused the key
    keys.push_back(std::move(key));
  }
  auto before = db->Keys();

  const ByteView cst = Name(dbutils::CurrentStateBucket);
  const ByteView hat = Name(dbutils::AccountsHistoryBucket);
  const ByteView hst = Name(dbutils::StorageHistoryBucket);
  for (const Bytes& k : keys) {
    (void)db->GetAsOf(cst, hat, k, n);
    (void)db->GetAsOf(cst, hst, k, n);
  }
  (void)db->GetChangeSetByBlock(hat, n);
  (void)db->GetChangeSetByBlock(hst, n);
  auto any = [](ByteView, ByteView) -> std::pair<bool, Error> { return {true, Error()}; };
  auto storageKey = [](ByteView k, ByteView) -> std::pair<bool, Error> {
    if (k.size() != 64) abort();
    return {true, Error()};
  };
  (void)db->WalkAsOf(cst, hat, Bytes(), 0, n, any);
  (void)db->WalkAsOf(cst, hst, Bytes(40, 0), 0, n, storageKey);
  for (const Bytes& k : keys) {
    if (k.size() < 40) continue;
    (void)db->WalkAsOf(cst, hat, k, 256, n, any);
    for (unsigned bits : {0u, 100u, 256u, 320u})
      (void)db->WalkAsOf(cst, hst, k, bits, n, storageKey);
  }
  (void)db->RewindData(255, n, [](ByteView b, ByteView k, ByteView) {
    if (b.size() != 3 || k.empty()) abort();
    return Error();
  });
  if (db->Keys() != before) abort();  // reads write nothing
  db->Close();
  return 0;
}
