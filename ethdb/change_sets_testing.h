// Test helper: writes the change set of one block as the world state stores
// it, keyed by the encoded block number.
#pragma once

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "common/changeset/account_encoding.h"
#include "common/changeset/storage_encoding.h"
#include "common/dbutils/buckets.h"
#include "common/dbutils/timestamp.h"
#include "ethdb/interface.h"

namespace state::ethdb::testing {

enum class SetKind { kAccounts, kStorage };

// changes: (key, value before the block); 32-byte keys for accounts, 72-byte
// storage keys for storage.
inline void PutChangeSet(Putter& db, SetKind kind, uint64_t block,
                         const std::vector<std::pair<Bytes, Bytes>>& changes) {
  namespace changeset = common::changeset;
  namespace dbutils = common::dbutils;
  const bool accounts = kind == SetKind::kAccounts;
  changeset::ChangeSet s =
      accounts ? changeset::NewAccountChangeSet() : changeset::NewStorageChangeSet();
  for (const auto& [k, v] : changes) ASSERT_FALSE(s.Add(k, v));
  auto [enc, err] = accounts ? changeset::EncodeAccounts(s) : changeset::EncodeStorage(s);
  ASSERT_FALSE(err);
  const auto bucket = accounts ? dbutils::AccountChangeSetBucket : dbutils::StorageChangeSetBucket;
  ASSERT_FALSE(db.Put(dbutils::NameBytes(bucket), dbutils::EncodeTimestamp(block), enc));
}

}  // namespace state::ethdb::testing
