// Identifiers count up from 1 in a fresh process, and never repeat.
#include "ethdb/id.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "ethdb/birch_database.h"

namespace state::ethdb {
namespace {

TEST(DatabaseID, CountsFromOneAndNeverRepeats) {
  // The first identifiers of this process: every kind of database takes one.
  auto first = NewMemDatabase();
  auto [second, store] = NewMemDatabase2();
  auto copy = first->MemCopy();
  EXPECT_EQ(first->ID(), 1u);
  EXPECT_EQ(second->ID(), 2u);
  EXPECT_EQ(copy->ID(), 3u);

  std::vector<std::vector<uint64_t>> got(4);
  std::vector<std::thread> threads;
  for (auto& g : got) {
    threads.emplace_back([&g] {
      for (int i = 0; i < 1000; ++i) g.push_back(NextID());
    });
  }
  for (auto& t : threads) t.join();
  std::set<uint64_t> all;
  for (const auto& g : got) all.insert(g.begin(), g.end());
  EXPECT_EQ(all.size(), 4000u);
  EXPECT_EQ(*all.begin(), 4u);
  EXPECT_EQ(*all.rbegin(), 4003u);
}

}  // namespace
}  // namespace state::ethdb
