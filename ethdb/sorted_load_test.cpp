/*
 * Runs the same load over the store and over a map database, checking that entries appear at the
 * commit and not before, and that a load dropped uncommitted leaves nothing. A second test feeds
 * the store keys out of order. LoadAll writes the entries and Count reads them back, checking each
 * value on the way.
 */
#include "ethdb/sorted_load.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "birch/errors.h"
#include "ethdb/birch_database.h"
#include "ethdb/map_database_testing.h"

namespace state::ethdb {
namespace {

ByteView B(const std::string& s) { return AsBytes(s); }

// Zero padding makes byte order agree with number order: k00000009 sorts before k00000010, while
// k9 would sort after k10.
std::string Key(int i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "k%08d", i);
  return buf;
}

// Enough for several chunks of the store's multi-puts, in two buckets.
constexpr int kEntries = 30000;
// With the 9-byte key an entry takes 109 bytes, so a bucket of 30000 entries takes 3270000, a
// little over three chunks of 1 MiB.
const std::string kValue(100, 'v');

Error LoadAll(SortedLoad& load) {
  for (const char* bucket : {"A", "B"}) {
    for (int i = 0; i < kEntries; ++i) {
      if (Error err = load.Put(B(bucket), B(Key(i)), B(kValue))) return err;
    }
  }
  return Error();
}

// An empty start key with no fixed bits walks the whole bucket. A bucket that was never created
// must count as 0 without an error.
size_t Count(Database& db, const char* bucket) {
  size_t n = 0;
  Error err = db.Walk(B(bucket), {}, 0, [&](ByteView, ByteView v) {
    EXPECT_EQ(AsText(v), kValue);
    ++n;
    return std::pair<bool, Error>{true, Error()};
  });
  EXPECT_FALSE(err) << err.Message();
  return n;
}

TEST(SortedLoad, LandsWholeOnCommitAndNotAtAllWithout) {
  struct Case {
    const char* name;
    std::unique_ptr<Database> (*make)();
  };
  const Case cases[] = {
      {"store", [] { return std::unique_ptr<Database>(NewMemDatabase()); }},
      {"other database",
       [] { return std::unique_ptr<Database>(std::make_unique<testing::MapDatabase>()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto db = c.make();
    {
      // The inner scope destroys the load before the count; over the store that also ends its
      // write transaction, which the second load needs to begin.
      auto [load, err] = BeginSortedLoad(*db);
      ASSERT_FALSE(err) << err.Message();
      ASSERT_FALSE(LoadAll(*load));
    }
    EXPECT_EQ(Count(*db, "A") + Count(*db, "B"), 0u) << "dropped without a commit";

    auto [load, err] = BeginSortedLoad(*db);
    ASSERT_FALSE(err) << err.Message();
    ASSERT_FALSE(LoadAll(*load));
    EXPECT_EQ(Count(*db, "A"), 0u) << "nothing before the commit";
    ASSERT_FALSE(load->Commit());
    EXPECT_EQ(Count(*db, "A"), size_t{kEntries});
    EXPECT_EQ(Count(*db, "B"), size_t{kEntries});
  }
}

// Out of order, in one chunk or across two: refused, and nothing lands.
TEST(SortedLoad, TheStoreRefusesKeysOutOfOrder) {
  // Index 10 is still in the first chunk. By index 29999 three chunks have been flushed, at every
  // 9620 entries, so the final count also shows that flushed entries are undone.
  for (int at : {10, kEntries - 1}) {
    SCOPED_TRACE(at);
    auto db = NewMemDatabase();
    {
      auto [load, err] = BeginSortedLoad(*db);
      ASSERT_FALSE(err);
      Error put;
      for (int i = 0; i <= at && !put; ++i) put = load->Put(B("A"), B(Key(i)), B(kValue));
      ASSERT_FALSE(put);
      EXPECT_TRUE(common::errors::Is(load->Put(B("A"), B(Key(at - 3)), B(kValue)),
                                     birch::ErrUnsortedKeys));
      // The refused key before this one did not become the last key, so Key(at) is still compared
      // with itself here and fails as a repeat.
      EXPECT_TRUE(common::errors::Is(load->Put(B("A"), B(Key(at)), B(kValue)),
                                     birch::ErrUnsortedKeys))
          << "a repeated key";
    }
    EXPECT_EQ(Count(*db, "A"), 0u);
  }
}

}  // namespace
}  // namespace state::ethdb
