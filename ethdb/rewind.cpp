// Rewinding through change sets.
#include "ethdb/rewind.h"

#include <string>
#include <unordered_map>

#include "common/changeset/account_encoding.h"
#include "common/changeset/change_set.h"
#include "common/changeset/storage_encoding.h"
#include "common/dbutils/buckets.h"
#include "common/dbutils/timestamp.h"

namespace state::ethdb {

namespace errors = common::errors;
namespace dbutils = common::dbutils;
namespace changeset = common::changeset;

namespace {

// Key -> the first value met for it, in ascending block order.
using Collected = std::unordered_map<std::string, Bytes>;

constexpr size_t kCountBytes = 4;

// Walks the change sets of blocks to+1 .. from of one bucket into out.
template <class SetBytes>
Error Collect(Getter& reader, std::string_view bucket, uint64_t from, uint64_t to, Collected& out) {
  const Bytes start = dbutils::EncodeTimestamp(to + 1);
  Bytes record;
  Error inner;
  Error err = reader.Walk(
      dbutils::NameBytes(bucket), start, 0, [&](ByteView k, ByteView v) -> std::pair<bool, Error> {
        auto [ts, terr] = dbutils::DecodeTimestamp(k);
        if (terr) return {false, terr};
        if (ts.number > from) return {false, Error()};
        if (v.size() < kCountBytes) {
          return {false, errors::Errorf("decode: input too short ({} bytes)", v.size())};
        }
        if (changeset::Len(v) == 0) return {true, Error()};
        // The set is read from a copy, not from the store's pages.
        record.assign(v.begin(), v.end());
        inner = SetBytes(record).Walk([&](ByteView key, ByteView value) {
          out.try_emplace(std::string(AsText(key)), value.begin(), value.end());
          return Error();
        });
        return {!inner, inner};
      });
  return err;
}

}  // namespace

Error RewindData(Getter& reader, uint64_t from, uint64_t to, const RewindWalker& walker) {
  // Nothing above `from` is read; no block above the largest encodable
  // number has a change set.
  if (from <= to || to >= dbutils::kMaxTimestamp) return Error();
  Collected accounts, storage;
  if (Error err = Collect<changeset::AccountChangeSetBytes>(reader, dbutils::AccountChangeSetBucket,
                                                            from, to, accounts)) {
    return err;
  }
  if (Error err = Collect<changeset::StorageChangeSetBytes>(reader, dbutils::StorageChangeSetBucket,
                                                            from, to, storage)) {
    return err;
  }
  const ByteView hAT = dbutils::NameBytes(dbutils::AccountsHistoryBucket);
  const ByteView hST = dbutils::NameBytes(dbutils::StorageHistoryBucket);
  for (const auto& [key, value] : accounts) {
    if (Error err = walker(hAT, AsBytes(key), value)) return err;
  }
  for (const auto& [key, value] : storage) {
    if (Error err = walker(hST, AsBytes(key), value)) return err;
  }
  return Error();
}

}  // namespace state::ethdb
