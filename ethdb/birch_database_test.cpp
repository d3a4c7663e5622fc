// The store-backed database on a file and in memory: the buckets of a new
// database, the edge cases of reads, writes, walks and multi-puts, batches
// committed in one transaction, copies into memory, and the log lines.
#include "ethdb/birch_database.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "birch/errors.h"
#include "common/dbutils/buckets.h"
#include "ethdb/batch_random_testing.h"
#include "ethdb/birch_database_testing.h"
#include "ethdb/birch_store.h"
#include "log/log.h"
#include "log/testing.h"

namespace state::ethdb {
namespace {

namespace dbutils = common::dbutils;
namespace fs = std::filesystem;

Bytes B(std::string_view s) { return Bytes(s.begin(), s.end()); }
const Bytes kCST = B("CST"), kCODE = B("CODE");

using testing::BirchDatabaseTest;
using testing::Kind;
using testing::TempDir;
using testing::TopBuckets;

// Runs every TEST_P of this fixture twice, once on a file and once in memory.
INSTANTIATE_TEST_SUITE_P(FileAndMemory, BirchDatabaseTest,
                         ::testing::Values(Kind::kFile, Kind::kMemory));

TEST_P(BirchDatabaseTest, NewDatabaseHoldsTheBucketTableOnly) {
  std::vector<std::string> want(dbutils::Buckets.begin(), dbutils::Buckets.end());
  std::sort(want.begin(), want.end());
  // TopBuckets marks a counted bucket with a trailing "+", as the copy test below relies on, so
  // matching the bare names also shows that the table's buckets are plain.
  EXPECT_EQ(TopBuckets(*db_), want);
  auto [keys, err] = db_->Keys();
  EXPECT_FALSE(err);
  // Keys reports only buckets that hold something, so a full table of empty buckets still gives an
  // empty list.
  EXPECT_TRUE(keys.empty());
  EXPECT_EQ(db_->Has(dbutils::NameBytes(dbutils::CurrentStateBucket), B("any")),
            (std::pair<bool, Error>{false, Error()}));
  EXPECT_FALSE(db_->Has(dbutils::NameBytes(dbutils::DatabaseInfoBucket), B("any")).first);
}

TEST_P(BirchDatabaseTest, ReadsAndWrites) {
  ASSERT_FALSE(db_->Put(kCST, B("empty"), Bytes{}));
  ASSERT_FALSE(db_->Put(kCST, B("k"), B("v")));
  struct Case {
    std::string name;
    Bytes bucket, key;
    Bytes want;
    Error want_err;
    bool has;
  } cases[] = {
      {"stored empty value is present", kCST, B("empty"), Bytes{}, Error(), true},
      {"value", kCST, B("k"), B("v"), Error(), true},
      {"missing key", kCST, B("none"), Bytes{}, ErrKeyNotFound, false},
      {"missing bucket", B("nope"), B("k"), Bytes{}, ErrKeyNotFound, false},
  };
  // Both kinds of absence look alike: Get returns ErrKeyNotFound, while Has answers false without
  // an error.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(db_->Get(c.bucket, c.key), (std::pair<Bytes, Error>{c.want, c.want_err}));
    EXPECT_EQ(db_->Has(c.bucket, c.key), (std::pair<bool, Error>{c.has, Error()}));
  }
  // Deleting what is not there succeeds, for a missing bucket as for a missing key.
  EXPECT_FALSE(db_->Delete(B("nope"), B("k")));
  EXPECT_FALSE(db_->Delete(kCST, B("none")));
  ASSERT_FALSE(db_->Delete(kCST, B("k")));
  EXPECT_EQ(db_->Get(kCST, B("k")).second, ErrKeyNotFound);

  // Store errors pass through unchanged and change nothing.
  EXPECT_EQ(db_->Put(kCST, Bytes{}, B("v")), birch::ErrKeyRequired);
  // The longest key accepted has 32768 bytes; the two lines test both sides of that limit.
  EXPECT_EQ(db_->Put(kCST, Bytes(32769, 1), B("v")), birch::ErrKeyTooLarge);
  EXPECT_FALSE(db_->Put(kCST, Bytes(32768, 1), B("v")));

  // Put creates a missing bucket.
  ASSERT_FALSE(db_->Put(B("fresh"), B("k"), B("v")));
  EXPECT_EQ(db_->Get(B("fresh"), B("k")).first, B("v"));

  EXPECT_EQ(db_->Ancients(), (std::pair<uint64_t, Error>{0, errNotSupported}));
  EXPECT_EQ(db_->TruncateAncients(0), errNotSupported);
  EXPECT_EQ(db_->IdealBatchSize(), 102400);
}

TEST_P(BirchDatabaseTest, Walks) {
  for (const Bytes& k : std::vector<Bytes>{
           {0xAB, 0xBF}, {0xAB, 0xC0}, {0xAB, 0xC5, 0x01}, {0xAB, 0xCF}, {0xAB, 0xD0}}) {
    ASSERT_FALSE(db_->Put(kCST, k, B("v")));
  }
  std::vector<Bytes> seen;
  auto collect = [&](ByteView k, ByteView) -> std::pair<bool, Error> {
    seen.emplace_back(k.begin(), k.end());
    return {true, Error()};
  };
  // Twelve fixed bits are the byte AB and the high half of the next byte, C. Keys AB C0 to AB CF
  // match, including the longer AB C5 01, while AB BF lies before the start and AB D0 ends the
  // walk.
  ASSERT_FALSE(db_->Walk(kCST, Bytes{0xAB, 0xC0}, 12, collect));
  EXPECT_EQ(seen, (std::vector<Bytes>{{0xAB, 0xC0}, {0xAB, 0xC5, 0x01}, {0xAB, 0xCF}}));
  // Twelve bits reach into a second byte, which this start key lacks.
  EXPECT_EQ(db_->Walk(kCST, Bytes{0xAB}, 12, collect), ErrShortStartKey);
  seen.clear();
  EXPECT_FALSE(db_->Walk(B("nope"), Bytes{}, 0, collect));
  EXPECT_TRUE(seen.empty());

  // MultiWalk over 01, 02 and 05 keys with the ranges 01 and 05.
  for (uint8_t p : {0x01, 0x02, 0x05}) {
    ASSERT_FALSE(db_->Put(kCODE, Bytes{p, 0x01}, B("v")));
    ASSERT_FALSE(db_->Put(kCODE, Bytes{p, 0x02}, Bytes{}));  // never reported
  }
  std::vector<std::pair<int, Bytes>> multi;
  // With eight fixed bits each range covers one first byte. The 02 keys lie between the two ranges
  // and must be skipped, not reported under either index.
  const std::vector<Bytes> starts = {{0x01}, {0x05}};
  const std::vector<unsigned> bits = {8, 8};
  ASSERT_FALSE(db_->MultiWalk(kCODE, starts, bits, [&](int r, ByteView k, ByteView) {
    multi.emplace_back(r, Bytes(k.begin(), k.end()));
    return Error();
  }));
  // Each entry pairs the index of the range with the key. One key per range remains, because the
  // second one has an empty value.
  EXPECT_EQ(multi, (std::vector<std::pair<int, Bytes>>{{0, {0x01, 0x01}}, {1, {0x05, 0x01}}}));
}

TEST_P(BirchDatabaseTest, MemCopyIsIndependent) {
  ASSERT_FALSE(db_->Put(kCST, B("acc"), B("1")));
  ASSERT_FALSE(db_->Put(kCODE, B("code"), Bytes{}));
  // Put has no way to name a nested bucket, so this one is made directly through the store handle.
  ASSERT_FALSE(db_->KV()->Update([](birch::Tx& tx) -> Error {
    auto [b, err] = store::Ensure(tx, B("nested-parent"));
    if (err) return err;
    return b->CreateBucket(B("child"), false).second;
  }));
  std::shared_ptr<Database> copy = db_->MemCopy();
  EXPECT_NE(copy->ID(), db_->ID());
  // Every bucket arrives, counted.
  std::vector<std::string> names = TopBuckets(*db_);
  for (auto& n : names) n += "+";
  // The source lists plain names here, so the added "+" shows that the copy does not take over the
  // kind of bucket.
  EXPECT_EQ(TopBuckets(dynamic_cast<BirchDatabase&>(*copy)), names);
  EXPECT_EQ(copy->Get(kCST, B("acc")).first, B("1"));
  EXPECT_EQ(copy->Get(kCODE, B("code")), (std::pair<Bytes, Error>{Bytes{}, Error()}));
  // The nested bucket arrives as a key with an empty value.
  EXPECT_EQ(copy->Get(B("nested-parent"), B("child")), (std::pair<Bytes, Error>{Bytes{}, Error()}));
  // Changes the copy under a key the source also holds; the source must keep its own value.
  ASSERT_FALSE(copy->Put(kCST, B("acc"), B("2")));
  EXPECT_EQ(db_->Get(kCST, B("acc")).first, B("1"));
  copy->Close();
}

TEST(BirchDatabase, IdentifiersDiffer) {
  auto a = NewMemDatabase();
  auto [b, store] = NewMemDatabase2();
  // Identifiers grow in order of construction, so the later database has the larger one.
  EXPECT_GT(b->ID(), a->ID());
  EXPECT_EQ(store, b->KV());
  // NewMemDatabase2 skips the bucket table, unlike NewMemDatabase.
  EXPECT_TRUE(TopBuckets(*b).empty());
  ASSERT_FALSE(b->Put(kCST, B("k"), B("v")));  // the bucket is made by the put
  EXPECT_EQ(b->Get(kCST, B("k")).first, B("v"));
  a->Close();
  b->Close();
}

TEST(BirchDatabase, FileModeAndOpenFailures) {
  TempDir dir;
  const std::string path = dir.File("a/b/c.db");
  auto [db, err] = NewBirchDatabase(path);
  ASSERT_FALSE(err) << err.Message();
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The umask can only be read by setting it, so it is set to 0 and put back at once. It belongs
  // to the whole process, so files made by another thread in between would get wider modes.
  const mode_t mask = umask(0);
  umask(mask);
  ASSERT_EQ(stat(dir.File("a/b").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0777u & ~mask) << "folders are made 0777 less the umask";
  db->Close();

  // A folder where the file should be, and a file where a folder should be.
  EXPECT_TRUE(NewBirchDatabase(dir.File("a")).second);
  // The parent path is the regular file c.db, so the failure comes from making the folders, before
  // any store is opened.
  EXPECT_TRUE(NewBirchDatabase(dir.File("a/b/c.db/x.db")).second);
}

TEST(BirchDatabase, CloseLogs) {
  log::testing::Capture capture;
  log::Root().SetHandler(capture.Handler());
  NewMemDatabase()->Close();
  // The root logger is global and outlives this test, so the capturing handler is replaced before
  // the capture goes out of scope.
  log::Root().SetHandler(log::DiscardHandler());
  auto records = capture.Records();
  // The temporary database is opened, closed and destroyed while the capture is active, so a
  // single record shows that only Close logs.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].msg, "Database closed");
  EXPECT_EQ(records[0].lvl, log::LvlInfo);
  // The context is a flat list of alternating names and values, so the label needs the first two
  // entries; further ones are allowed.
  ASSERT_GE(records[0].ctx.size(), 2u);
  ASSERT_NE(records[0].ctx[0].Text(), nullptr);
  EXPECT_EQ(*records[0].ctx[0].Text(), "database");
  EXPECT_EQ(*records[0].ctx[1].Text(), "in-memory");
}

}  // namespace
}  // namespace state::ethdb
