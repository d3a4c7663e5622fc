// Damaged files that a page-by-page check of counts and offsets cannot see:
// a nested bucket that names its parent's root page (a cycle of buckets) and
// a page whose header names another live page. Every walk that meets them
// ends in the store's assertion; the check reports them as findings.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "birch/bucket.h"
#include "birch/check.h"
#include "birch/db.h"
#include "birch/file_testing.h"
#include "birch/store_testing.h"

namespace state::birch {
namespace {

using testing::B;
using testing::CheckMessages;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::MustOpen;
using testing::PanicText;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

constexpr size_t kPs = 4096;

Pgid RootOf(DB& db, const char* bucket) {
  Pgid root = 0;
  EXPECT_FALSE(db.View([&](Tx& tx) {
    root = tx.Bucket(B(bucket))->Root();
    return Error();
  }));
  return root;
}

struct Walk {
  const char* name;
  std::function<void(DB&)> run;
};

// Each walk must end in the Panic whose text contains want, and leave the
// handle usable: the next walk begins a transaction of its own.
void ExpectEveryWalkPanics(DB& db, const std::vector<Walk>& walks, const std::string& want) {
  for (const Walk& w : walks) {
    EXPECT_THAT(PanicText([&] { w.run(db); }), HasSubstr(want)) << w.name;
  }
}

// "a" has a leaf of its own holding its keys and the nested bucket "b"; the
// root field of b's header is then pointed at a's own leaf.
TEST(Damage, ACycleOfBucketsEndsEveryWalkInTheAssertion) {
  TempDir dir;
  std::string path = dir.File("cycle.db");
  Pgid a_root = 0;
  {
    auto db = MustOpen(path);
    ASSERT_FALSE(db->Update([](Tx& tx) -> Error {
      auto [a, err] = tx.CreateBucket(B("a"), false);
      if (err) return err;
      auto [b, berr] = a->CreateBucket(B("b"), false);
      if (berr) return berr;
      for (Bucket* x : {a, b}) {
        for (int i = 0; i < 5; ++i) {
          if (Error e = x->Put(B(fmt::format("k{}", i)), B(std::string(300, 'v')))) return e;
        }
      }
      return Error();
    }));
    a_root = RootOf(*db, "a");
  }
  Bytes f = ReadFile(path);
  PageView leaf = PageView::Run(f.data() + a_root * kPs, kPs, kPs);
  ASSERT_TRUE(leaf.IsLeaf());
  size_t field = 0;
  for (size_t i = 0; i < leaf.count(); ++i) {
    PageView::LeafElement e = leaf.Leaf(i);
    if (e.flags & kBucketLeafFlag) field = static_cast<size_t>(e.value.data() - f.data());
  }
  ASSERT_NE(field, 0u);
  StoreLE<uint64_t>(f.data() + field, a_root);
  WriteFile(path, f);

  auto db = MustOpen(path);
  const std::string want =
      fmt::format("assertion failed: bucket nesting deeper than {}", kMaxBucketNesting);
  ExpectEveryWalkPanics(
      *db,
      {
          {"stats",
           [](DB& d) {
             d.View([](Tx& tx) {
               tx.RootBucket().Stats();
               return Error();
             });
           }},
          {"delete", [](DB& d) { d.Update([](Tx& tx) { return tx.DeleteBucket(B("a")); }); }},
      },
      want);
  // Opening the chain stops at the limit, and the transaction that walked
  // it that far still ends (its buckets are retired one level at a time).
  auto [tx, err] = db->Begin(false);
  ASSERT_FALSE(err);
  Bucket* b = tx->Bucket(B("a"));
  EXPECT_EQ(PanicText([&] {
              for (;;) b = b->Nested(B("b"));
            }),
            want);
  EXPECT_FALSE(tx->Rollback());
  EXPECT_THAT(CheckMessages(*db), Contains(fmt::format("page {}: multiple references", a_root)));
}

// Bucket "a" has a branch root over several leaves; the header of its first
// leaf is given the id of the second, a live page. Rewriting the first would
// free the second while its keys are still reachable.
TEST(Damage, APageHeaderNamingAnotherPageEndsEveryWalkInTheAssertion) {
  TempDir dir;
  std::string path = dir.File("id.db");
  Pgid root = 0;
  {
    auto db = MustOpen(path);
    ASSERT_FALSE(db->Update([](Tx& tx) -> Error {
      auto [a, err] = tx.CreateBucket(B("a"), false);
      if (err) return err;
      for (int i = 0; i < 400; ++i) {
        if (Error e = a->Put(B(fmt::format("key{:05d}", i)), B(std::string(40, 'v')))) return e;
      }
      return Error();
    }));
    root = RootOf(*db, "a");
  }
  Bytes f = ReadFile(path);
  PageView branch = PageView::Run(f.data() + root * kPs, kPs, kPs);
  ASSERT_TRUE(branch.IsBranch());
  ASSERT_GE(branch.count(), 2u);
  Pgid first = branch.Branch(0).pgid, second = branch.Branch(1).pgid;
  SetPageID(f.data() + first * kPs, second);
  WriteFile(path, f);

  auto db = MustOpen(path);
  EXPECT_THAT(CheckMessages(*db),
              ElementsAre(fmt::format("page {}: header names page {}", first, second)));
  const std::string want =
      fmt::format("assertion failed: page {}: header names page {}", first, second);
  ExpectEveryWalkPanics(
      *db,
      {
          {"cursor descent",
           [](DB& d) {
             d.View([](Tx& tx) {
               tx.Bucket(B("a"))->Get(B("key00000"));
               return Error();
             });
           }},
          {"node read",
           [](DB& d) {
             d.Update([](Tx& tx) { return tx.Bucket(B("a"))->Put(B("key00000"), B("new")); });
           }},
          {"free",
           [](DB& d) {
             d.Update([](Tx& tx) {
               tx.Bucket(B("a"))->Free();
               return Error();
             });
           }},
          {"delete", [](DB& d) { d.Update([](Tx& tx) { return tx.DeleteBucket(B("a")); }); }},
      },
      want);
  // Nothing was committed: the keys of the second leaf are all still there.
  ASSERT_FALSE(db->View([&](Tx& tx) {
    PageView p = tx.LookupPage(second);
    for (size_t i = 0; i < p.count(); ++i) {
      Bytes key(p.Prefix().begin(), p.Prefix().end());
      key.insert(key.end(), p.Leaf(i).suffix.begin(), p.Leaf(i).suffix.end());
      EXPECT_TRUE(tx.Bucket(B("a"))->Get(key).first.has_value());
    }
    return Error();
  }));
}

}  // namespace
}  // namespace state::birch
