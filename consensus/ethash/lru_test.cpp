/*
 * Checks which epochs the LRU makes, hands out and evicts, without generating real caches. A
 * factory notes each epoch it is asked for in made_, in call order and with the items made ahead
 * included, while the fixture captures the log records. The tests call get with epoch numbers and
 * compare the returned pair, and where needed both traces, with what is expected.
 */
#include "consensus/ethash/lru.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

#include "log/testing.h"

namespace state::consensus::ethash {
namespace {

struct Item {
  uint64_t epoch;
};

class LruTest : public ::testing::Test {
 protected:
  void SetUp() override { log::Root().SetHandler(capture_.Handler()); }
  void TearDown() override { log::Root().SetHandler(log::DiscardHandler()); }

  std::unique_ptr<lru<Item>> Make(int capacity) {
    return newlru<Item>("cache", capacity, [this](uint64_t epoch) {
      made_.push_back(epoch);
      return std::make_shared<Item>(Item{epoch});
    });
  }
  std::vector<std::string> Messages() {
    std::vector<std::string> out;
    for (const auto& r : capture_.Records()) out.push_back(r.msg);
    return out;
  }

  log::testing::Capture capture_;
  std::vector<uint64_t> made_;
};

TEST_F(LruTest, CrossingAnEpochTakesTheItemMadeAhead) {
  auto l = Make(2);
  auto [first, future] = l->get(29999 / 30000);
  ASSERT_NE(future, nullptr);
  EXPECT_EQ(first->epoch, 0u);
  EXPECT_EQ(future->epoch, 1u);

  auto [second, next] = l->get(30000 / 30000);
  EXPECT_EQ(second, future);  // the same object, not a new one
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next->epoch, 2u);
  EXPECT_EQ(made_, (std::vector<uint64_t>{0, 1, 2}));
  // Epoch 1 brings no plain request, since it was made ahead; its call logs only the making of
  // epoch 2.
  EXPECT_EQ(Messages(), (std::vector<std::string>{"Requiring new ethash cache",
                                                  "Requiring new future ethash cache",
                                                  "Requiring new future ethash cache"}));
}

TEST_F(LruTest, ACachedEpochMakesNothing) {
  auto l = Make(2);
  auto [a, fa] = l->get(5);
  auto [b, fb] = l->get(5);
  EXPECT_EQ(a, b);
  EXPECT_EQ(fb, nullptr);
  EXPECT_EQ(made_, (std::vector<uint64_t>{5, 6}));
}

TEST_F(LruTest, TheLastEpochHasNoFutureItem) {
  auto l = Make(1);
  auto [item, future] = l->get(maxFutureEpoch);
  EXPECT_EQ(item->epoch, maxFutureEpoch);
  EXPECT_EQ(future, nullptr);
  // The first call left no epoch noted as made ahead, so this lower one still gets its future
  // item.
  auto [below, next] = l->get(maxFutureEpoch - 1);
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next->epoch, maxFutureEpoch);
}

// Capacity 0 is raised to 1. get(3) also makes 4 and get(7) also makes 8, so the final get(3)
// finds 3 evicted and has no reason to make 4.
TEST_F(LruTest, ACapacityBelowOneKeepsOneAndEvictionIsLogged) {
  auto l = Make(0);
  l->get(3);
  l->get(7);  // evicts 3
  auto msgs = Messages();
  EXPECT_NE(std::find(msgs.begin(), msgs.end(), "Evicted ethash cache"), msgs.end());
  made_.clear();
  l->get(7);
  EXPECT_TRUE(made_.empty());
  l->get(3);
  EXPECT_EQ(made_, (std::vector<uint64_t>{3}));  // gone, made again; 4 is not ahead of 8
}

}  // namespace
}  // namespace state::consensus::ethash
