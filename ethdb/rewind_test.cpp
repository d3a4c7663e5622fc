// Rewinding through change sets over small hand-made histories: which
// blocks are read, which value wins, damaged records, and batches.
#include "ethdb/rewind.h"

#include <gtest/gtest.h>

#include <map>

#include "common/changeset/account_encoding.h"
#include "common/changeset/storage_encoding.h"
#include "common/dbutils/buckets.h"
#include "common/dbutils/keys.h"
#include "common/dbutils/timestamp.h"
#include "ethdb/batch_random_testing.h"
#include "ethdb/birch_database.h"
#include "ethdb/change_sets_testing.h"

namespace state::ethdb {
namespace {

namespace dbutils = common::dbutils;
namespace changeset = common::changeset;

ByteView Name(std::string_view n) { return dbutils::NameBytes(n); }
const ByteView kACS = Name(dbutils::AccountChangeSetBucket);
const ByteView kSCS = Name(dbutils::StorageChangeSetBucket);

Bytes B(std::string_view s) { return Bytes(s.begin(), s.end()); }
const Bytes kHAT = B(dbutils::AccountsHistoryBucket), kHST = B(dbutils::StorageHistoryBucket);

// Hashes built here differ only in their first byte, so that byte alone decides how they sort:
// Hash(0xA0) comes before Hash(0xB0).
Bytes Hash(uint8_t first) {
  Bytes h(32, 0x11);
  h[0] = first;
  return h;
}

using Calls = std::map<std::pair<Bytes, Bytes>, Bytes, testing::PairLess>;

// Each test gets a fresh in-memory store. Accounts and Storage write history into it, and Run
// rewinds over that history and gathers what the walker was told.
class Rewind : public ::testing::Test {
 protected:
  // Each pair is a key and the value it had before `block`, not the value the block gave it. An
  // empty value says that the key did not exist before the block.
  void Accounts(uint64_t block, const std::vector<std::pair<Bytes, Bytes>>& changes) {
    testing::PutChangeSet(*db_, testing::SetKind::kAccounts, block, changes);
  }
  void Storage(uint64_t block, const std::vector<std::pair<Bytes, Bytes>>& changes) {
    testing::PutChangeSet(*db_, testing::SetKind::kStorage, block, changes);
  }
  // Every call of a rewind through db (the database by default).
  std::pair<Calls, Error> Run(uint64_t from, uint64_t to, Database* db = nullptr) {
    Calls calls;
    // Without a db the call goes to the fixture's store; a test passes a batch here to rewind
    // through it instead.
    Error err =
        (db ? db : db_.get())->RewindData(from, to, [&](ByteView b, ByteView k, ByteView v) {
          // try_emplace inserts nothing when the bucket and key are already there, so a key
          // reported twice fails the test. Every Run thereby also checks that the walker gets one
          // call per key.
          EXPECT_TRUE(calls
                          .try_emplace({Bytes(b.begin(), b.end()), Bytes(k.begin(), k.end())},
                                       v.begin(), v.end())
                          .second);
          return Error();
        });
    return {std::move(calls), err};
  }

  std::unique_ptr<BirchDatabase> db_ = NewMemDatabase();
};

// A set written at block N holds values as they were after N-1, so a rewind to block 10 takes its
// values from block 11 on, and the lowest block in the range that changed a key decides. From 12
// to 10, account a has entries at 11 and 12, and "at 10" from block 11 wins over "at 11".
TEST_F(Rewind, ValueAfterTheOlderBlock) {
  const Bytes a = Hash(0xA0), created = Hash(0xB0), later = Hash(0xC0);
  // The account hash, incarnation 2 and the slot's hash make up the storage key, which must come
  // back from the rewind unchanged.
  const Bytes slot = dbutils::GenerateCompositeStorageKey(a, 2, Hash(0x5E));
  Accounts(10, {{a, B("at 9")}});
  Accounts(11, {{a, B("at 10")}, {created, Bytes()}});
  Accounts(12, {{a, B("at 11")}});
  Accounts(13, {{later, B("at 12")}});
  Storage(11, {{slot, B("slot at 10")}});
  Storage(12, {{slot, B("slot at 11")}});
  ASSERT_FALSE(db_->Put(kACS, dbutils::EncodeTimestamp(14), Bytes{0, 0, 0, 0}));  // empty set
  // In the widest case, 99 to 9, account a was changed in blocks 10, 11 and 12, so block 10's "at
  // 9" is wanted; the slot first appears in block 11, so "slot at 10" is. That `from` lies far
  // above the last stored block is no error.
  struct Case {
    std::string name;
    uint64_t from, to;
    Calls want;
  } cases[] = {
      {"12 to 10: block 11's values, creation as empty",
       12,
       10,
       {{{kHAT, a}, B("at 10")}, {{kHAT, created}, Bytes()}, {{kHST, slot}, B("slot at 10")}}},
      {"12 to 11", 12, 11, {{{kHAT, a}, B("at 11")}, {{kHST, slot}, B("slot at 11")}}},
      {"12 to 12: nothing", 12, 12, {}},
      {"below to: nothing", 11, 12, {}},
      {"an empty set adds nothing", 14, 12, {{{kHAT, later}, B("at 12")}}},
      {"past the last block",
       99,
       9,
       {{{kHAT, a}, B("at 9")},
        {{kHAT, created}, Bytes()},
        {{kHAT, later}, B("at 12")},
        {{kHST, slot}, B("slot at 10")}}},
  };
  // The cases can share one database because a rewind leaves it as it was.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Run(c.from, c.to), (std::pair<Calls, Error>{c.want, Error()}));
  }
}

// The record at block 12 announces nine entries and holds none. The first run has to stop at block
// 11 to succeed; the second takes in block 12 and must fail, which proves that the record really
// is one the rewind refuses.
TEST_F(Rewind, BlocksAboveFromAreNotRead) {
  Accounts(11, {{Hash(0xA0), B("v")}});
  ASSERT_FALSE(db_->Put(kACS, dbutils::EncodeTimestamp(12), Bytes{0, 0, 0, 9}));  // damaged
  EXPECT_EQ(Run(11, 10).second, Error());
  EXPECT_TRUE(Run(12, 10).second);
}

TEST_F(Rewind, DamagedRecordsEndTheRewind) {
  struct Case {
    std::string name;
    ByteView bucket;
    Bytes key, value;
  } cases[] = {
      {"account record shorter than its count", kACS, dbutils::EncodeTimestamp(11), Bytes{0, 1}},
      {"empty account record", kACS, dbutils::EncodeTimestamp(11), Bytes()},
      {"storage record shorter than its count", kSCS, dbutils::EncodeTimestamp(11), Bytes{0, 0, 1}},
      // Two bytes announced, one there; sorts between blocks 31 and 32.
      {"undecodable block number", kACS, Bytes{0x40}, Bytes{0, 0, 0, 0}},
      {"damaged account set", kACS, dbutils::EncodeTimestamp(11), Bytes{0, 0, 0, 2, 1, 2, 3}},
      {"damaged storage set", kSCS, dbutils::EncodeTimestamp(11), Bytes{0, 0, 0, 2, 0, 1, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A database of its own for each case leaves the one bad record as the only possible source of
    // the error.
    auto db = NewMemDatabase();
    ASSERT_FALSE(db->Put(c.bucket, c.key, c.value));
    const auto before = db->Keys();
    int calls = 0;
    // The range 11 to 40 covers both the records at block 11 and the odd key that sorts between
    // blocks 31 and 32.
    Error err = db->RewindData(40, 10, [&](ByteView, ByteView, ByteView) {
      ++calls;
      return Error();
    });
    EXPECT_TRUE(err);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(db->Keys(), before) << "nothing written";
    db->Close();
  }
}

// Block 11 changes two accounts, so a rewind that ignored the walker's error would call it twice.
// The error returned must be equal to the one the walker gave.
TEST_F(Rewind, CallbackErrorEndsTheRewind) {
  Accounts(11, {{Hash(0xA0), B("a")}, {Hash(0xB0), B("b")}});
  const Error boom = common::errors::New("boom");
  int calls = 0;
  EXPECT_EQ(db_->RewindData(11, 10,
                            [&](ByteView, ByteView, ByteView) {
                              ++calls;
                              return boom;
                            }),
            boom);
  EXPECT_EQ(calls, 1);
}

// The batch holds a new set for block 12 and an empty set over block 11's stored one. Were pending
// writes read, 0xB0 would show up and 0xA0 would vanish; the result has just 0xA0 with its stored
// value.
TEST_F(Rewind, ThroughABatchPendingWritesAreNotRead) {
  Accounts(11, {{Hash(0xA0), B("stored")}});
  auto batch = db_->NewBatch();
  changeset::ChangeSet s = changeset::NewAccountChangeSet();
  ASSERT_FALSE(s.Add(Hash(0xB0), B("pending")));
  ASSERT_FALSE(batch->Put(kACS, dbutils::EncodeTimestamp(12), changeset::EncodeAccounts(s).first));
  ASSERT_FALSE(batch->Put(kACS, dbutils::EncodeTimestamp(11), Bytes{0, 0, 0, 0}));
  // Starting at 12 puts the pending block inside the range, so its absence from the result is not
  // due to the bounds.
  EXPECT_EQ(Run(12, 10, batch.get()),
            (std::pair<Calls, Error>{{{{kHAT, Hash(0xA0)}, B("stored")}}, Error()}));
}

}  // namespace
}  // namespace state::ethdb
