// The migrator's choice of pending migrations, and the change-set split over
// store databases holding old change-set records.
#include "migrations/migrations.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "birch/db.h"
#include "birch/tx.h"
#include "common/changeset/account_encoding.h"
#include "common/changeset/storage_encoding.h"
#include "common/dbutils/buckets.h"
#include "common/dbutils/timestamp.h"
#include "core/records_testing.h"
#include "ethdb/birch_database.h"
#include "ethdb/failing_database_testing.h"

namespace state::migrations {
namespace {

namespace changeset = common::changeset;
namespace dbutils = common::dbutils;
using Bytes = ethdb::Bytes;
using Records = std::map<std::string, std::string>;
using Buckets = std::map<std::string, Records>;

// A recognisable error for the tests to inject; comparing with it by equality shows that Apply
// returned it as it came.
constexpr FixedError errBroken{"broken"};

// B gives a view for use as a bucket name or key, Text an owned copy for values, and S turns bytes
// into a string that can be compared and printed.
ethdb::ByteView B(std::string_view s) { return dbutils::NameBytes(s); }
Bytes Text(std::string_view s) { return Bytes(s.begin(), s.end()); }
std::string S(ethdb::ByteView b) { return std::string(b.begin(), b.end()); }

// The generic change-set encoding the old bucket holds.
Bytes EncodeGeneric(const std::vector<std::pair<Bytes, Bytes>>& changes, uint32_t keyLen) {
  auto be32 = [](Bytes& out, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
  };
  // Order of the parts: count, key length, the keys, the end offset of each value, the values. Two
  // changes with 32-byte keys and 3-byte values take 4 + 4 + 64 + 8 + 6 = 86 bytes. Keys are
  // appended as they are, so each must really be keyLen bytes long.
  Bytes out;
  be32(out, static_cast<uint32_t>(changes.size()));
  be32(out, keyLen);
  for (const auto& c : changes) out.insert(out.end(), c.first.begin(), c.first.end());
  uint32_t end = 0;
  // Running totals, not lengths: two 3-byte values give the offsets 3 and 6.
  for (const auto& c : changes) be32(out, end += static_cast<uint32_t>(c.second.size()));
  for (const auto& c : changes) out.insert(out.end(), c.second.begin(), c.second.end());
  return out;
}

// The changes of block n: two accounts, or two slots of one account.
std::vector<std::pair<Bytes, Bytes>> Changes(uint64_t n, size_t keyLen) {
  std::vector<std::pair<Bytes, Bytes>> out;
  for (uint8_t i = 0; i < 2; ++i) {
    // The fill is the low byte of n, so block 7000 uses 0x58 and blocks 256 apart have equal
    // contents; the block number in the record's key tells them apart. The last byte is i, which
    // keeps the two keys distinct and ascending.
    Bytes key(keyLen, static_cast<uint8_t>(n));
    key.back() = i;
    out.emplace_back(key, Bytes{static_cast<uint8_t>(n), i, 0x42});
  }
  return out;
}

// The block number comes first, so records sort by block, and within a block the "hAT" record
// comes before the "hST" one.
Bytes OldKey(uint64_t n, std::string_view suffix) {
  Bytes k = dbutils::EncodeTimestamp(n);
  k.insert(k.end(), suffix.begin(), suffix.end());
  return k;
}

Bytes Generic(uint64_t n, std::string_view suffix) {
  const size_t keyLen = suffix == dbutils::StorageHistoryBucket ? 72 : 32;
  return EncodeGeneric(Changes(n, keyLen), static_cast<uint32_t>(keyLen));
}

// What the split stores for block n under thin history.
Bytes Thin(uint64_t n, std::string_view suffix) {
  const bool storage = suffix == dbutils::StorageHistoryBucket;
  changeset::ChangeSet s = storage ? changeset::NewStorageChangeSet() : changeset::NewAccountChangeSet();
  // An Error converts to true when it holds a failure, so EXPECT_FALSE means success here and in
  // the tests below.
  for (auto& [k, v] : Changes(n, storage ? 72 : 32)) EXPECT_FALSE(s.Add(k, v));
  auto [enc, err] = storage ? changeset::EncodeStorage(s) : changeset::EncodeAccounts(s);
  EXPECT_FALSE(err);
  return enc;
}

Buckets Read(ethdb::Database& db, std::initializer_list<std::string_view> names) {
  Buckets out;
  for (std::string_view name : names) {
    // Creates the entry before walking, so a missing or empty bucket still appears as an empty map
    // and the callers' at() does not throw.
    auto& m = out[std::string(name)];
    EXPECT_FALSE(db.Walk(B(name), {}, 0, [&](ethdb::ByteView k, ethdb::ByteView v) {
      // Key and value arrive as views, so they are copied into strings that outlast the walk.
      m.emplace(S(k), S(v));
      return std::pair<bool, Error>{true, Error()};
    }));
  }
  return out;
}

Buckets ReadAll(ethdb::Database& db) {
  return Read(db, {dbutils::ChangeSetBucket, dbutils::AccountChangeSetBucket,
                   dbutils::StorageChangeSetBucket, dbutils::DatabaseInfoBucket});
}

// The id of the last committed write transaction.
uint64_t LastTx(ethdb::BirchDatabase& db) {
  // A read transaction does not advance the id, so two calls with no write between them return the
  // same number. The tests subtract two such ids to count the write transactions.
  auto [tx, err] = db.KV()->Begin(false);
  EXPECT_FALSE(err);
  const uint64_t id = tx->ID();
  EXPECT_FALSE(tx->Rollback());
  return id;
}

std::optional<std::string> Stored(ethdb::Database& db, std::string_view key) {
  auto [v, err] = db.Get(B(dbutils::DatabaseInfoBucket), B(key));
  // Any error counts as absent, not just a missing key; a stored empty value would still come back
  // as a string.
  if (err) return std::nullopt;
  return std::string(v.begin(), v.end());
}

// Old records of the blocks first .. first + n - 1, each with both suffixes
// unless accountsOnly.
void PutOld(ethdb::Database& db, uint64_t first, uint64_t n, bool accountsOnly = false) {
  // One batch keeps the setup to a single commit. The ASSERT macros return from this helper alone,
  // so the calling test goes on after a failure here.
  auto batch = db.NewBatch();
  for (uint64_t b = first; b < first + n; ++b) {
    for (std::string_view sfx : {dbutils::AccountsHistoryBucket, dbutils::StorageHistoryBucket}) {
      if (accountsOnly && sfx == dbutils::StorageHistoryBucket) continue;
      ASSERT_FALSE(batch->Put(B(dbutils::ChangeSetBucket), OldKey(b, sfx), Generic(b, sfx)));
    }
  }
  ASSERT_FALSE(batch->Commit().second);
}

// Takes a new migrator for each call because Apply cuts down the list it runs; a second Apply on a
// used one would not see the full list.
Error Apply(ethdb::Database& db, bool thinHistory = false) {
  return NewMigrator().Apply(db, false, false, false, false, thinHistory);
}

TEST(Migrator, PendingMigrationsAfterTheStoredName) {
  struct Case {
    const char* name;
    std::vector<std::string> list;
    std::optional<std::string> stored;
    std::vector<std::string> ran;
    std::string recorded;  // "" when nothing may be written
  };
  const Case cases[] = {
      {"empty list", {}, std::nullopt, {}, ""},
      {"nothing stored", {"a", "b"}, std::nullopt, {"a", "b"}, "b"},
      {"after the match", {"a", "b", "c"}, "a", {"b", "c"}, "c"},
      {"last applied", {"a", "b"}, "b", {}, "b"},
      {"unknown name", {"a", "b"}, "zzz", {"a", "b"}, "b"},
      {"searched from the end", {"a", "b", "a", "c"}, "a", {"c"}, "c"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto db = ethdb::NewMemDatabase();
    if (tc.stored) {
      ASSERT_FALSE(db->Put(B(dbutils::DatabaseInfoBucket), B(dbutils::LastAppliedMigration), Text(*tc.stored)));
    }
    // Read after the setup has stored its name, so that write is not counted against Apply.
    const uint64_t before = LastTx(*db);
    std::vector<std::string> ran;
    Migrator m;
    for (const std::string& n : tc.list) {
      // n is captured by value because the reference ends with the loop step, while ran is shared
      // so that it shows the order of the calls.
      m.Migrations.push_back({n, [&ran, n](ethdb::Database&, bool, bool, bool, bool, bool) {
                                ran.push_back(n);
                                return Error();
                              }});
    }
    core::testing::Records logs;
    ASSERT_FALSE(m.Apply(*db, false, false, false, false, false));
    EXPECT_EQ(ran, tc.ran);
    EXPECT_EQ(m.Migrations.size(), tc.ran.size()) << "the list is cut to the pending ones";
    std::vector<std::string> wantLogs;
    for (const std::string& n : tc.ran) {
      wantLogs.push_back("Apply migration name=" + n);
      wantLogs.push_back("Applied migration name=" + n);
    }
    EXPECT_EQ(logs.Pairs(), wantLogs);
    // In the "last applied" case the expected b is what the setup stored, as no migration ran to
    // record it.
    EXPECT_EQ(Stored(*db, dbutils::LastAppliedMigration).value_or(""), tc.recorded);
    // Rewriting the same name would leave the stored value equal, so the transaction id is what
    // proves that no write took place.
    if (tc.ran.empty()) {
      EXPECT_EQ(LastTx(*db), before) << "nothing written";
    }
  }
}

TEST(Migrator, ErrorsComeBackUnwrappedAndRecordNothing) {
  auto inner = ethdb::NewMemDatabase();
  ethdb::testing::FailingDatabase db(*inner);
  std::vector<std::string> ran;
  auto migration = [&ran](std::string name, Error result) {
    return Migration{name, [&ran, name, result](ethdb::Database&, bool, bool, bool, bool, bool) {
                       ran.push_back(name);
                       return result;
                     }};
  };
  // The failure of b ends the run: c is not reached, and the record still names a, which was
  // written before b started.
  Migrator failing{{migration("a", Error()), migration("b", errBroken), migration("c", Error())}};
  EXPECT_EQ(failing.Apply(db, false, false, false, false, false), errBroken);
  EXPECT_EQ(ran, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(Stored(db, dbutils::LastAppliedMigration), "a");

  // A read of the record that fails otherwise than "not found" runs nothing.
  ran.clear();
  // Treating this failure as "nothing applied yet" would run migrations that may already have
  // completed.
  db.Fail(ethdb::testing::Op::kGet, errBroken);
  Migrator m{{migration("a", Error())}};
  EXPECT_EQ(m.Apply(db, false, false, false, false, false), errBroken);
  EXPECT_TRUE(ran.empty());
  // Nor is a failing record of the name wrapped.
  db.Clear();
  db.Fail(ethdb::testing::Op::kPut, errBroken);
  Migrator next{{migration("d", Error())}};
  EXPECT_EQ(next.Apply(db, false, false, false, false, false), errBroken);
  // The work comes before the record, so d has run even though Apply reports a failure.
  EXPECT_EQ(ran, (std::vector<std::string>{"d"}));
}

TEST(SplitChangeSet, MovesEachRecordByItsSuffix) {
  struct Case {
    const char* name;
    bool thinHistory;
  };
  for (const Case tc : {Case{"bytes unchanged", false}, Case{"thin history re-encoded", true}}) {
    SCOPED_TRACE(tc.name);
    auto db = ethdb::NewMemDatabase();
    // Blocks 7 and 8 with both suffixes make four records; the odd one below is the fifth, so a
    // single batch holds them all.
    PutOld(*db, 7, 2);
    // The value is too short for the 4-byte count of a change set. Success under thin history
    // therefore shows that a record with another suffix is dropped without being decoded.
    ASSERT_FALSE(db->Put(B(dbutils::ChangeSetBucket), OldKey(9, "xyz"), Text("odd")));
    core::testing::Records logs;
    ASSERT_FALSE(Apply(*db, tc.thinHistory));
    const Buckets got = ReadAll(*db);
    auto value = [&](uint64_t n, std::string_view sfx) {
      return tc.thinHistory ? Thin(n, sfx) : Generic(n, sfx);
    };
    Records wantAccounts, wantStorage;
    for (uint64_t n : {7, 8}) {
      // The new key is the block number alone. Both buckets can use the same key because the
      // bucket now tells accounts from storage.
      wantAccounts[S(dbutils::EncodeTimestamp(n))] = S(value(n, dbutils::AccountsHistoryBucket));
      wantStorage[S(dbutils::EncodeTimestamp(n))] = S(value(n, dbutils::StorageHistoryBucket));
    }
    EXPECT_EQ(got.at("ACS"), wantAccounts);
    EXPECT_EQ(got.at("SCS"), wantStorage);
    EXPECT_TRUE(got.at("ChangeSet").empty()) << "the odd suffix is removed too";
    // Compares the whole bucket, so a resume key left behind would fail here as well.
    EXPECT_EQ(got.at("DBINFO"), (Records{{"lastAppliedMigration", "split_changeset"}}));
    EXPECT_EQ(logs.Lines(), (std::vector<std::string>{"Apply migration name", "Commit block commit time migration time",
                                                      "Applied migration name"}));
  }
}

TEST(SplitChangeSet, BatchesOfBatchSizePlusOneRecords) {
  auto db = ethdb::NewMemDatabase();
  // With accounts only, there is one record per block and a record's position equals its block
  // number. The batches cover blocks 0 to 5000, 5001 to 10001 and 10002 to 11999.
  PutOld(*db, 0, 12000, true);
  const uint64_t before = LastTx(*db);
  core::testing::Records logs;
  ASSERT_FALSE(Apply(*db));
  // The last block of each batch: 5001, 5001 and 1998 records.
  std::vector<std::string> blocks;
  for (const std::string& line : logs.Pairs()) {
    // The line is cut before the timings, which differ from run to run.
    if (line.starts_with("Commit ")) blocks.push_back(line.substr(0, line.find(" commit time")));
  }
  EXPECT_EQ(blocks, (std::vector<std::string>{"Commit block=5000", "Commit block=10001", "Commit block=11999"}));
  // Three batch transactions and the record of the name.
  EXPECT_EQ(LastTx(*db) - before, 4u);
  const Buckets got = ReadAll(*db);
  EXPECT_EQ(got.at("ACS").size(), 12000u);
  EXPECT_TRUE(got.at("ChangeSet").empty());
  EXPECT_FALSE(Stored(*db, dbutils::LastBatchKeyForSplitChangesetMigration)) << "resume key left behind";
}

TEST(SplitChangeSet, NothingToMove) {
  struct Case {
    const char* name;
    bool bucket;  // an empty "ChangeSet" bucket, else none
  };
  for (const Case tc : {Case{"no bucket", false}, Case{"empty bucket", true}}) {
    SCOPED_TRACE(tc.name);
    auto db = ethdb::NewMemDatabase();
    ASSERT_FALSE(db->KV()->Update([&](birch::Tx& tx) {
      // Both cases go through a write transaction, and the id is read after it, so they differ
      // only in whether the bucket exists.
      if (tc.bucket) return tx.CreateBucket(B(dbutils::ChangeSetBucket), false).second;
      return Error();
    }));
    const uint64_t before = LastTx(*db);
    core::testing::Records logs;
    ASSERT_FALSE(Apply(*db));
    EXPECT_EQ(LastTx(*db) - before, 2u) << "one transaction, then the record of the name";
    EXPECT_EQ(Stored(*db, dbutils::LastAppliedMigration), "split_changeset");
    // The split's one transaction moves no record, so no "Commit" line is expected for it.
    EXPECT_EQ(logs.Lines(), (std::vector<std::string>{"Apply migration name", "Applied migration name"}));
    const Buckets got = ReadAll(*db);
    EXPECT_TRUE(got.at("ACS").empty());
    EXPECT_TRUE(got.at("SCS").empty());
  }
}

TEST(SplitChangeSet, AppliedMigrationRunsNothing) {
  auto db = ethdb::NewMemDatabase();
  PutOld(*db, 1, 3);
  // The name is stored while old records are still in place. That they stay there shows that the
  // stored name decides, not the contents of the bucket.
  ASSERT_FALSE(db->Put(B(dbutils::DatabaseInfoBucket), B(dbutils::LastAppliedMigration), Text("split_changeset")));
  const Buckets before = ReadAll(*db);
  const uint64_t tx = LastTx(*db);
  core::testing::Records logs;
  ASSERT_FALSE(Apply(*db));
  EXPECT_EQ(LastTx(*db), tx);
  EXPECT_EQ(ReadAll(*db), before);
  EXPECT_TRUE(logs.Lines().empty());
}

TEST(SplitChangeSet, OnlyTheStoreDatabase) {
  auto db = ethdb::NewMemDatabase();
  PutOld(*db, 1, 3);
  const Buckets before = ReadAll(*db);
  // A batch can be passed as a Database but is not a BirchDatabase, which is the case the split
  // refuses.
  auto batch = db->NewBatch();
  EXPECT_EQ(Apply(*batch), errOnlyBirchDb);
  // Commits the batch so that anything Apply had put into it would reach the database and show up
  // in the comparison.
  ASSERT_FALSE(batch->Commit().second);
  EXPECT_EQ(ReadAll(*db), before) << "nothing recorded, nothing moved";
}

TEST(SplitChangeSet, RerunAfterAFailedBatchEndsAsOneRun) {
  // Thin history: a record that does not decode fails its batch.
  const Bytes damaged = OldKey(7000, dbutils::AccountsHistoryBucket);
  // The reference result: the same 9000 blocks moved in one run without a failure.
  auto clean = ethdb::NewMemDatabase();
  PutOld(*clean, 0, 9000, true);
  ASSERT_FALSE(Apply(*clean, true));

  auto db = ethdb::NewMemDatabase();
  PutOld(*db, 0, 9000, true);
  // Overwrites block 7000, which lies in the second batch, so the first batch of 5001 records can
  // commit before the failure.
  ASSERT_FALSE(db->Put(B(dbutils::ChangeSetBucket), damaged, Text("\x01")));
  ASSERT_TRUE(Apply(*db, true));
  // The first batch stays committed, with its resume key; the name is not stored.
  Buckets mid = ReadAll(*db);
  EXPECT_EQ(mid.at("ACS").size(), 5001u);
  // The 3999 records of blocks 5001 to 8999 are still there. Those ahead of block 7000 were in the
  // failed batch, so their moves were not kept.
  EXPECT_EQ(mid.at("ChangeSet").size(), 9000u - 5001u);
  // The resume key is the key of the first record not yet moved, here the one of block 5001.
  EXPECT_EQ(Stored(*db, dbutils::LastBatchKeyForSplitChangesetMigration),
            mid.at("ChangeSet").begin()->first);
  EXPECT_FALSE(Stored(*db, dbutils::LastAppliedMigration));

  ASSERT_FALSE(db->Put(B(dbutils::ChangeSetBucket), damaged, Generic(7000, dbutils::AccountsHistoryBucket)));
  core::testing::Records logs;
  ASSERT_FALSE(Apply(*db, true));
  // Covers "DBINFO" too, so the rerun must have stored the name and deleted the resume key to
  // match the clean run.
  EXPECT_EQ(ReadAll(*db), ReadAll(*clean));
  // The rerun goes on from the resume key: one batch up to the last record.
  size_t commits = 0;
  for (const std::string& line : logs.Pairs()) {
    if (!line.starts_with("Commit ")) continue;
    ++commits;
    EXPECT_TRUE(line.starts_with("Commit block=8999 ")) << line;
  }
  // The 3999 records left fit into one batch of up to 5001.
  EXPECT_EQ(commits, 1u);
}

TEST(SplitChangeSet, StorageEncodingErrorIsLogged) {
  struct Case {
    const char* name;
    Bytes value;
    bool logged;
  };
  // Storage keys must be 72 bytes: a generic set of 32-byte keys decodes but
  // does not encode.
  const Case cases[] = {
      {"encode", EncodeGeneric(Changes(3, 32), 32), true},
      {"decode", Text("\x01"), false},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto db = ethdb::NewMemDatabase();
    // Stored under the storage suffix, so the 32-byte keys of the first case meet the encoder that
    // wants 72 bytes.
    ASSERT_FALSE(db->Put(B(dbutils::ChangeSetBucket), OldKey(3, dbutils::StorageHistoryBucket), tc.value));
    core::testing::Records logs;
    Error err = Apply(*db, true);
    EXPECT_TRUE(err);
    // Filtered by level, because the "Apply migration" warning is logged in both cases.
    const std::vector<std::string> errors = logs.Pairs(log::LvlError);
    if (tc.logged) {
      // Has to be an ASSERT: the next line reads errors[0], which must exist.
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_TRUE(errors[0].starts_with("Error on encode storage changeset err=")) << errors[0];
    } else {
      EXPECT_TRUE(errors.empty());
    }
  }
}

}  // namespace
}  // namespace state::migrations
