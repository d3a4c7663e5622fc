// Writes that need the store's sorted multi-put and bucket deletion: the
// three-run multi-put, a failed batch commit as one transaction, randomised
// batches, and DeleteBucket.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "birch/errors.h"
#include "ethdb/batch_random_testing.h"
#include "ethdb/birch_database_testing.h"

namespace state::ethdb {
namespace {

using testing::Kind;

Bytes B(std::string_view s) { return Bytes(s.begin(), s.end()); }
const Bytes kCST = B("CST"), kCODE = B("CODE");

class BirchBulkTest : public testing::BirchDatabaseTest {};

INSTANTIATE_TEST_SUITE_P(FileAndMemory, BirchBulkTest,
                         ::testing::Values(Kind::kFile, Kind::kMemory));

// Bucket b1 returns after b2, so the nine values split into three runs, and b1 already holds a key
// when its second run is written.
TEST_P(BirchBulkTest, MultiPut) {
  std::unique_ptr<BirchDatabase> separate = NewMemDatabase();
  const Bytes b1 = B("b1"), b2 = B("b2"), v = B("v");
  const std::vector<std::optional<Bytes>> list = {b1, B("k2"), v, b2, B("k1"), v, b1, B("k3"), v};
  auto [n, err] = db_->MultiPut(testing::AsValues(list));
  ASSERT_FALSE(err) << err.Message();
  EXPECT_GT(n, 0u);
  // The same triples go in as single puts. Keys lists bucket names and keys but no values, so the
  // comparison below checks the placement of keys only.
  for (size_t i = 0; i < list.size(); i += 3)
    ASSERT_FALSE(separate->Put(*list[i], *list[i + 1], v));
  EXPECT_EQ(db_->Keys().first, separate->Keys().first);

  // An absent value deletes, an empty one is stored.
  ASSERT_FALSE(
      db_->MultiPut(testing::AsValues({b1, B("k2"), std::nullopt, b1, B("k4"), Bytes{}})).second);
  EXPECT_FALSE(db_->Has(b1, B("k2")).first);
  EXPECT_EQ(db_->Get(b1, B("k4")), (std::pair<Bytes, Error>{Bytes{}, Error()}));

  // Two values are not a whole triple, so this is refused before a transaction begins. An empty
  // list passes the same check and commits with nothing written.
  EXPECT_EQ(db_->MultiPut(testing::AsValues({b1, B("k")})).second, ErrBadTuples);
  EXPECT_EQ(db_->MultiPut(testing::AsValues({})).second, Error());
}

TEST_P(BirchBulkTest, FailedCommitIsOneTransaction) {
  ASSERT_FALSE(db_->Put(kCST, B("before"), B("1")));
  auto before = db_->Keys().first;
  auto batch = db_->NewBatch();
  ASSERT_FALSE(batch->Put(kCST, B("a"), B("1")));
  ASSERT_FALSE(batch->Put(kCODE, B("b"), B("2")));
  ASSERT_FALSE(batch->Delete(kCST, B("before")));
  // One byte over the longest key the store takes. The batch accepts it, and the limit shows up
  // only when the commit reaches the store.
  ASSERT_FALSE(batch->Put(kCODE, Bytes(32769, 0xFF), B("3")));  // sorts last
  auto [n, err] = batch->Commit();
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(err.Message(), "db.MultiPut failed: key too large");
  EXPECT_TRUE(common::errors::Is(err, birch::ErrKeyTooLarge));
  // Even the key "before", whose deletion was part of the failed commit, is still there.
  EXPECT_EQ(db_->Keys().first, before);
  // A failed commit keeps all four pending mutations.
  EXPECT_EQ(batch->BatchSize(), 4u);

  ASSERT_FALSE(batch->Delete(kCODE, Bytes(32769, 0xFF)));
  // After Rollback the same batch object is filled and committed again, so the earlier failure
  // must not stick to it.
  batch->Rollback();
  ASSERT_FALSE(batch->Put(kCST, B("a"), B("1")));
  ASSERT_FALSE(batch->Put(kCODE, B("b"), B("2")));
  EXPECT_FALSE(batch->Commit().second);
  EXPECT_EQ(db_->Get(kCODE, B("b")).first, B("2"));
  EXPECT_EQ(dynamic_cast<HasKV&>(*batch).KV(), db_->KV());
}

TEST_P(BirchBulkTest, RandomBatches) {
  // Each run calls this twice, for the batch side and the direct side, so it has to return a new
  // database every time.
  testing::RandomBatchRuns(8, [] { return NewMemDatabase(); });
}

TEST_P(BirchBulkTest, DeleteBucket) {
  ASSERT_FALSE(db_->Put(B("fresh"), B("k"), B("v")));
  EXPECT_FALSE(db_->DeleteBucket(B("fresh")));
  EXPECT_EQ(db_->Get(B("fresh"), B("k")).second, ErrKeyNotFound);
  // Get gives the same answer for a missing bucket and a missing key, so a second deletion is what
  // proves the bucket itself is gone.
  EXPECT_EQ(db_->DeleteBucket(B("fresh")), birch::ErrBucketNotFound);
}

}  // namespace
}  // namespace state::ethdb
