// The batch over a model database: pending reads, commits and their failures,
// nesting, the mended ownership of values and lists, the fatal paths without
// a database, and a randomised comparison with a plain map.
#include "ethdb/mutation.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "ethdb/batch_random_testing.h"
#include "ethdb/map_database_testing.h"

namespace state::ethdb {
namespace {

using testing::MapDatabase;
namespace errors = common::errors;

// The tests write through a batch, then compare what the batch answers with what the MapDatabase
// below it holds, before and after Commit. The model's public members serve as probes: multiputs
// shows how a commit was split into runs, fail_multiput forces an error, and data shows whether
// anything was written. B and Triples build the byte strings and lists the calls take. The tests
// without a database construct mutation directly with a null pointer.
Bytes B(std::string_view s) { return Bytes(s.begin(), s.end()); }
const Bytes kB1 = B("b1"), kB2 = B("b2");

// The result holds views into list, so list must outlive its use. A braced temporary inside the
// MultiPut call is fine, as it lives to the end of the full expression. nullopt stays absent,
// while an empty Bytes becomes a present value of length zero.
std::vector<Value> Triples(const std::vector<std::optional<Bytes>>& list) {
  std::vector<Value> out;
  for (const auto& b : list) out.push_back(b ? Value(ByteView(*b)) : std::nullopt);
  return out;
}

TEST(Batch, PendingReads) {
  MapDatabase db;
  ASSERT_FALSE(db.Put(kB1, B("gone"), B("stored")));
  ASSERT_FALSE(db.Put(kB1, B("kept"), B("stored")));
  auto batch = db.NewBatch();

  ASSERT_FALSE(batch->Put(kB1, B("k"), B("v")));
  ASSERT_FALSE(batch->Put(kB1, B("k"), B("v2")));
  ASSERT_FALSE(batch->Put(kB1, B("empty"), Bytes{}));
  ASSERT_FALSE(batch->Delete(kB1, B("gone")));
  // The second put of "k" replaces the first, and the deletion counts: "k", "empty" and "gone"
  // make 3.
  EXPECT_EQ(batch->BatchSize(), 3u);

  struct Case {
    std::string key;
    Bytes want;
    Error want_err;
    bool has;
  } cases[] = {
      {"k", B("v2"), Error(), true},
      {"empty", Bytes{}, Error(), true},
      {"gone", Bytes{}, ErrKeyNotFound, true},  // a pending deletion hides the store's value
      {"kept", B("stored"), Error(), true},     // no entry: the database answers
      {"none", Bytes{}, ErrKeyNotFound, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    auto [v, err] = batch->Get(kB1, B(c.key));
    EXPECT_EQ(err, c.want_err);
    EXPECT_EQ(v, c.want);
    EXPECT_EQ(batch->Has(kB1, B(c.key)).first, c.has);
  }
  EXPECT_TRUE(db.Has(kB1, B("gone")).first) << "nothing reaches the database before Commit";

  // Walks go to the database and do not see pending entries.
  std::vector<Bytes> walked;
  ASSERT_FALSE(batch->Walk(kB1, Bytes{}, 0, [&](ByteView k, ByteView) -> std::pair<bool, Error> {
    walked.emplace_back(k.begin(), k.end());
    return {true, Error()};
  }));
  // "gone" is still listed although its deletion is pending, while "k" and "empty" are not.
  EXPECT_EQ(walked, (std::vector<Bytes>{B("gone"), B("kept")}));
}

TEST(Batch, ValuesAreCopiedIn) {
  MapDatabase db;
  auto batch = db.NewBatch();
  Bytes buf = B("first");
  ASSERT_FALSE(batch->Put(kB1, B("a"), buf));
  // The list holds its own copy of buf, so the two buffers are overwritten separately below: buf
  // stands behind "a", list[2] behind "b".
  std::vector<std::optional<Bytes>> list = {kB1, B("b"), buf};
  ASSERT_FALSE(batch->MultiPut(Triples(list)).second);
  // Assigning the same length reuses the storage, so a batch that had kept only a view would now
  // read "XXXXX".
  buf.assign(buf.size(), 'X');  // the caller reuses its buffer
  list[2]->assign(5, 'Y');
  auto [got, err] = batch->Get(kB1, B("a"));
  ASSERT_FALSE(err);
  EXPECT_EQ(got, B("first"));
  got[0] = 'Z';  // Get hands out a copy
  EXPECT_EQ(batch->Get(kB1, B("a")).first, B("first"));
  // Committed after both buffers were overwritten, so the database shows the bytes the batch had
  // stored itself.
  ASSERT_FALSE(batch->Commit().second);
  EXPECT_EQ(db.Get(kB1, B("a")).first, B("first"));
  EXPECT_EQ(db.Get(kB1, B("b")).first, B("first"));
}

TEST(Batch, MultiPutLists) {
  struct Case {
    std::string name;
    std::vector<std::optional<Bytes>> list;
    Error want;
  } cases[] = {
      {"not whole triples", {kB1, B("k"), B("v"), kB1}, ErrBadTuples},
      {"absent bucket", {std::nullopt, B("k"), B("v")}, ErrBadTuples},
      {"absent key", {kB1, std::nullopt, B("v")}, ErrBadTuples},
      {"empty list", {}, Error()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MapDatabase db;
    auto batch = db.NewBatch();
    // In the first case four elements leave a remainder of 1. Its leading triple is well formed,
    // yet it must not be recorded either.
    EXPECT_EQ(batch->MultiPut(Triples(c.list)).second, c.want);
    EXPECT_EQ(batch->BatchSize(), 0u) << "a refused list records nothing";
  }
  // The store-backed contract is the same for the model database.
  MapDatabase db;
  EXPECT_EQ(db.MultiPut(Triples({kB1, B("k")})).second, ErrBadTuples);

  // An absent value records a deletion, an empty one a put.
  ASSERT_FALSE(db.Put(kB1, B("x"), B("1")));
  auto batch = db.NewBatch();
  ASSERT_FALSE(batch->MultiPut(Triples({kB1, B("x"), std::nullopt, kB1, B("y"), Bytes{}})).second);
  ASSERT_FALSE(batch->Commit().second);
  EXPECT_FALSE(db.Has(kB1, B("x")).first);
  EXPECT_EQ(db.Get(kB1, B("y")), (std::pair<Bytes, Error>{Bytes{}, Error()}));
}

TEST(Batch, CommitIsOneSortedMultiPut) {
  MapDatabase db;
  // A plain Put adds nothing to multiputs, so the single call counted below can only be the
  // commit.
  ASSERT_FALSE(db.Put(kB2, B("d"), B("old")));
  auto batch = db.NewBatch();
  for (std::string k : {"e", "a", "c"}) ASSERT_FALSE(batch->Put(kB1, B(k), B(k)));
  for (std::string k : {"b", "f"}) ASSERT_FALSE(batch->Put(kB2, B(k), B(k)));
  ASSERT_FALSE(batch->Delete(kB2, B("d")));
  auto [n, err] = batch->Commit();
  ASSERT_FALSE(err) << err.Message();
  // Five puts and one deletion; the model counts triples.
  EXPECT_EQ(n, 6u);  // the database's count
  ASSERT_EQ(db.multiputs.size(), 1u);
  // Sorted by key alone: the buckets interleave, so every key is its own run.
  using Runs = std::vector<std::pair<std::string, size_t>>;
  // The keys run a, b, c, d, e, f, with a, c and e in b1 and b, d and f in b2. The deletion of "d"
  // takes its place in the order like a put.
  EXPECT_EQ(db.multiputs[0],
            (Runs{{"b1", 1}, {"b2", 1}, {"b1", 1}, {"b2", 1}, {"b1", 1}, {"b2", 1}}));
  EXPECT_EQ(batch->BatchSize(), 0u);
  EXPECT_EQ(db.Get(kB1, B("e")).first, B("e"));
  EXPECT_EQ(db.Get(kB2, B("d")).second, ErrKeyNotFound);

  // The batch is reusable; an empty commit is an empty multi-put.
  EXPECT_FALSE(batch->Commit().second);
  ASSERT_EQ(db.multiputs.size(), 2u);
  EXPECT_TRUE(db.multiputs[1].empty());
}

TEST(Batch, FailedCommitKeepsEveryEntry) {
  MapDatabase db;
  auto batch = db.NewBatch();
  ASSERT_FALSE(batch->Put(kB1, B("a"), B("1")));
  // A key over the store's limit that sorts last: the whole commit fails.
  const Bytes huge(32769, 0xFF);
  // "a" is 0x61 and sorts before 0xFF, so the model has already applied the good entry to its
  // working copy when it meets the bad key. That makes the check for empty data below a real test
  // of all-or-nothing.
  ASSERT_FALSE(batch->Put(kB2, huge, B("2")));
  auto [n, err] = batch->Commit();
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(err.Message(), "db.MultiPut failed: key too large");
  // The wrapped error still matches its cause, so callers can test for the store's error despite
  // the added prefix.
  EXPECT_TRUE(errors::Is(err, birch::ErrKeyTooLarge));
  EXPECT_TRUE(db.data.empty()) << "one transaction: nothing written";
  EXPECT_EQ(batch->BatchSize(), 2u);
  EXPECT_EQ(batch->Get(kB1, B("a")).first, B("1"));

  // Retried without the bad entry, it goes through.
  ASSERT_FALSE(batch->Delete(kB2, Bytes{0x01}));
  batch->Rollback();
  EXPECT_EQ(batch->BatchSize(), 0u);
  db.fail_multiput = errors::New("disk full");
  ASSERT_FALSE(batch->Put(kB1, B("a"), B("1")));
  EXPECT_EQ(batch->Commit().second.Message(), "db.MultiPut failed: disk full");
  db.fail_multiput = Error();
  // There is no second Put before this Commit: it succeeds with the entry that the failed one left
  // pending.
  EXPECT_FALSE(batch->Commit().second);
  EXPECT_EQ(db.Get(kB1, B("a")).first, B("1"));
}

TEST(Batch, NestedBatchCommitsIntoItsParent) {
  MapDatabase db;
  auto outer = db.NewBatch();
  auto inner = outer->NewBatch();
  ASSERT_FALSE(inner->Put(kB1, B("k"), B("v")));
  auto [n, err] = inner->Commit();
  ASSERT_FALSE(err);
  // The parent's MultiPut only records the triples and reports 0, so an inner commit gives no page
  // or entry count.
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(outer->Get(kB1, B("k")).first, B("v"));
  EXPECT_FALSE(db.Has(kB1, B("k")).first);
  ASSERT_FALSE(outer->Commit().second);
  EXPECT_EQ(db.Get(kB1, B("k")).first, B("v"));
  // The question passes from inner to outer to db, so every level of nesting reports the same ID.
  EXPECT_EQ(inner->ID(), db.ID());
  EXPECT_EQ(inner->IdealBatchSize(), 102400);
}

TEST(Batch, KeysAndPassThroughs) {
  MapDatabase db;
  ASSERT_FALSE(db.Put(kB1, B("stored"), B("1")));
  auto batch = db.NewBatch();
  ASSERT_FALSE(batch->Put(kB2, B("c"), B("1")));
  ASSERT_FALSE(batch->Delete(kB1, B("a")));
  ASSERT_FALSE(batch->Put(kB1, B("b"), B("1")));
  auto [keys, err] = batch->Keys();
  ASSERT_FALSE(err);
  // The order follows the keys a, b, c, each preceded by its bucket. The deleted "a" is listed
  // because it is a pending entry; "stored" is missing because it lives only in the database.
  EXPECT_EQ(keys, (std::vector<Bytes>{kB1, B("a"), kB1, B("b"), kB2, B("c")}));

  EXPECT_EQ(batch->Ancients(), (std::pair<uint64_t, Error>{0, errNotSupported}));
  EXPECT_EQ(batch->TruncateAncients(1), errNotSupported);
  EXPECT_EQ(batch->MemCopy().get(), &db)
      << "a batch's copy is its database, pending entries left out";
  // DbWithPendingMutations is no HasKV, so the cast has to go through the batch's dynamic type.
  // The cast succeeds; the null comes from KV, as MapDatabase has no store handle.
  EXPECT_EQ(dynamic_cast<HasKV*>(batch.get())->KV(), nullptr);
  batch->Close();
  EXPECT_EQ(batch->BatchSize(), 0u);
}

TEST(Batch, WithoutDatabase) {
  mutation batch(nullptr);
  ASSERT_FALSE(batch.Put(kB1, B("k"), B("v")));
  EXPECT_EQ(batch.Get(kB1, B("k")).first, B("v"));
  EXPECT_EQ(batch.Get(kB1, B("other")).second, ErrKeyNotFound);
  EXPECT_EQ(batch.Has(kB1, B("other")), (std::pair<bool, Error>{false, Error()}));
  EXPECT_EQ(batch.DiskSize(), 0);
  EXPECT_EQ(batch.Commit(), (std::pair<uint64_t, Error>{0, Error()}));
  // Commit succeeds here without writing, so success alone does not mean that the batch is empty.
  EXPECT_EQ(batch.BatchSize(), 1u) << "nothing committed, nothing dropped";
}

TEST(BatchDeathTest, WithoutDatabaseWalksAreFatal) {
  // This style runs the test binary again for each death check rather than carrying on in a bare
  // fork, which matters once a process has other threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  mutation batch(nullptr);
  // One start byte covers the 8 fixed bits below, so the ranges are well formed and only the null
  // database can stop the call.
  const std::vector<Bytes> starts = {{0x01}};
  const std::vector<unsigned> bits = {8};
  auto walker = [](ByteView, ByteView) -> std::pair<bool, Error> { return {true, Error()}; };
  EXPECT_DEATH(batch.Walk(kB1, Bytes{}, 0, walker), "Not implemented");
  EXPECT_DEATH(batch.WalkAsOf(kB1, kB2, Bytes{}, 0, 1, walker), "Not implemented");
  EXPECT_DEATH(batch.MultiWalk(kB1, starts, bits, [](int, ByteView, ByteView) { return Error(); }),
               "Not implemented");
  EXPECT_DEATH(batch.GetAsOf(kB1, kB2, B("k"), 1), "Not implemented");
  EXPECT_DEATH(batch.MemCopy(), "Not implemented");
  // The process stops in the check at the top of RewindData, before any history is read.
  EXPECT_DEATH(batch.RewindData(2, 1, [](ByteView, ByteView, ByteView) { return Error(); }),
               "Not implemented");
}

TEST(Batch, RandomAgainstDirectWrites) {
  // The driver gets a factory, so it can create model databases itself without knowing their type.
  testing::RandomBatchRuns(40, [] { return std::make_unique<MapDatabase>(); });
}

}  // namespace
}  // namespace state::ethdb
