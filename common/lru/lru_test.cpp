/*
 * Tests the cache through its public operations, first with scripted rows that compare the final
 * key order and the reported evictions, then with direct checks of return values. A further test
 * lets four threads work on overlapping keys and inspects the cache after they have joined. The
 * last one expects the process to die on a zero capacity.
 */
#include "common/lru/lru.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace state::common::lru {
namespace {

using Evicted = std::vector<std::pair<int, std::string>>;

// The value follows from the key (12 gives "v12"), so the eviction check can recompute what was
// stored.
std::string ValueOf(int k) { return std::string(1, 'v').append(std::to_string(k)); }

// Each row runs a script of operations on a cache of capacity 3 and checks
// the keys (oldest first) and the evictions reported.
TEST(Cache, Table) {
  enum Kind { kAdd, kGet, kPeek, kRemove, kPurge };
  struct Op {
    Kind kind;
    // Not read for kPurge; the row passes 0.
    int key;
  };
  struct Row {
    const char* name;
    std::vector<Op> ops;
    // Least recently used first. In "Get refreshes", reading 1 turns 1,2,3 into 2,3,1, so adding 4
    // pushes out 2 and leaves 3,1,4.
    std::vector<int> keys;
    // Keys in the order the callback reports them, including those taken out by Remove and Purge.
    std::vector<int> evicted;
  } rows[] = {
      {"fills without evicting", {{kAdd, 1}, {kAdd, 2}, {kAdd, 3}}, {1, 2, 3}, {}},
      {"oldest goes first",
       {{kAdd, 1}, {kAdd, 2}, {kAdd, 3}, {kAdd, 4}, {kAdd, 5}},
       {3, 4, 5},
       {1, 2}},
      {"Get refreshes", {{kAdd, 1}, {kAdd, 2}, {kAdd, 3}, {kGet, 1}, {kAdd, 4}}, {3, 1, 4}, {2}},
      {"Peek does not", {{kAdd, 1}, {kAdd, 2}, {kAdd, 3}, {kPeek, 1}, {kAdd, 4}}, {2, 3, 4}, {1}},
      {"re-adding refreshes",
       {{kAdd, 1}, {kAdd, 2}, {kAdd, 1}, {kAdd, 3}, {kAdd, 4}},
       {1, 3, 4},
       {2}},
      {"Remove reports and frees a slot",
       {{kAdd, 1}, {kAdd, 2}, {kAdd, 3}, {kRemove, 2}, {kAdd, 4}},
       {1, 3, 4},
       {2}},
      {"Purge empties oldest first", {{kAdd, 1}, {kAdd, 2}, {kGet, 1}, {kPurge, 0}}, {}, {2, 1}},
      {"missing keys change nothing", {{kAdd, 1}, {kGet, 9}, {kPeek, 9}, {kRemove, 9}}, {1}, {}},
  };
  for (const auto& r : rows) {
    Evicted evicted;
    // The callback runs with the cache's lock held, so it appends to the local vector and does not
    // touch c.
    Cache<int, std::string> c(
        3, [&](const int& k, const std::string& v) { evicted.emplace_back(k, v); });
    for (const Op& op : r.ops) {
      switch (op.kind) {
        case kAdd:
          c.Add(op.key, ValueOf(op.key));
          break;
        case kGet:
          c.Get(op.key);
          break;
        case kPeek:
          c.Peek(op.key);
          break;
        case kRemove:
          c.Remove(op.key);
          break;
        case kPurge:
          c.Purge();
          break;
      }
    }
    EXPECT_EQ(c.Keys(), r.keys) << r.name;
    EXPECT_EQ(c.Len(), r.keys.size()) << r.name;
    // Fatal on a mismatch, because the loop below indexes r.evicted by positions of evicted.
    ASSERT_EQ(evicted.size(), r.evicted.size()) << r.name;
    for (size_t i = 0; i < evicted.size(); ++i) {
      EXPECT_EQ(evicted[i].first, r.evicted[i]) << r.name;
      // The callback sees the value that was stored under the key.
      EXPECT_EQ(evicted[i].second, ValueOf(r.evicted[i])) << r.name;
    }
    for (int k : r.keys) EXPECT_TRUE(c.Contains(k)) << r.name;
  }
}

TEST(Cache, ValuesAndReturns) {
  Cache<int, int> c(2);
  EXPECT_FALSE(c.Add(1, 10));
  EXPECT_FALSE(c.Add(1, 11));  // replaced, not added
  EXPECT_EQ(c.Get(1), 11);
  EXPECT_EQ(c.Peek(1), 11);
  EXPECT_FALSE(c.Add(2, 20));
  // Key 1 was read before 2 was added, so it is the oldest entry and makes room for 3.
  EXPECT_TRUE(c.Add(3, 30));
  EXPECT_EQ(c.Get(1), std::nullopt);
  EXPECT_TRUE(c.Remove(2));
  EXPECT_FALSE(c.Remove(2));
  EXPECT_FALSE(c.Contains(2));
}

// Readers and writers from several threads keep the size bound and the
// index consistent with the order list (run under ThreadSanitizer in CI).
TEST(Cache, ConcurrentUse) {
  // The threads use 200 keys against 64 places, so evictions go on throughout the run.
  Cache<int, int> c(64);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5000; ++i) {
        // 7 and 200 share no factor, so each thread walks through all 200 keys; t shifts the
        // starting point. With t = 1 and i = 30, k is 211 % 200 = 11.
        int k = (i * 7 + t) % 200;
        c.Add(k, k);
        // Another thread may have evicted or removed the key, so a miss is fine; a hit must hold
        // the key's own number, as that is what the writers store.
        if (auto v = c.Get((k + 3) % 200)) {
          EXPECT_EQ(*v, (k + 3) % 200);
        }
        if (i % 97 == 0) c.Remove(k);
        if (i % 1001 == 0) c.Keys();
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_LE(c.Len(), 64u);
  // Keys walks the order list while Peek goes through the index, so this shows that the two still
  // agree.
  for (int k : c.Keys()) EXPECT_EQ(c.Peek(k), k);
}

TEST(CacheDeathTest, ZeroCapacityIsFatal) {
  // The extra parentheses keep the comma in the template arguments from splitting the macro's
  // arguments.
  EXPECT_DEATH((Cache<int, int>(0)), "capacity must be positive");
}

}  // namespace
}  // namespace state::common::lru
