/*
 * Exercises the topic request queue at both of its layers: the raw element list with hand-placed
 * items, and the heap with fixed cases and with 5000 random operations mirrored in a sorted
 * multiset of priorities. HeapBroken is the shared check, reporting the first position whose
 * stored index or order against its parent is wrong. The items are shared pointers, so a test can
 * still read an item's index after the queue has given it up.
 */
#include "p2p/discv5/topic_queue.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <random>
#include <set>
#include <string>

#include <fmt/format.h>

namespace state::p2p::discv5 {
namespace {

using Item = topicRequestQueue::Item;

Item NewItem(const char* topic, uint64_t priority) {
  auto it = std::make_shared<topicRequestQueueItem>();
  it->topic = topic;
  it->priority = priority;
  return it;
}

// "" when q is a min-heap whose items know their positions.
std::string HeapBroken(const topicRequestQueue& q) {
  const auto& items = q.items();
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i]->index != static_cast<int>(i)) return fmt::format("index of {}", i);
    // The parent of position i is (i - 1) / 2, so 3 and 4 are both compared with 1; position 0 has
    // none. Less is strict, so a child equal to its parent passes.
    if (i > 0 && q.Less(static_cast<int>(i), static_cast<int>((i - 1) / 2))) {
      return fmt::format("order at {}", i);
    }
  }
  return "";
}

TEST(TopicRequestQueueTest, ElementListTracksPositions) {
  topicRequestQueue q;
  Item a = NewItem("a", 5), b = NewItem("b", 1);
  // Push only appends: 5 stays ahead of 1 until the explicit Swap below, which push would not
  // allow.
  q.Push(a);
  q.Push(b);
  EXPECT_EQ(q.Len(), 2);
  EXPECT_EQ(a->index, 0);
  EXPECT_EQ(b->index, 1);
  EXPECT_TRUE(q.Less(1, 0));
  EXPECT_FALSE(q.Less(0, 1));
  q.Swap(0, 1);
  EXPECT_EQ(q.items()[0], b);
  EXPECT_EQ(b->index, 0);
  EXPECT_EQ(a->index, 1);
  EXPECT_EQ(q.Pop(), a);
  EXPECT_EQ(a->index, -1);
  EXPECT_EQ(q.Len(), 1);
}

TEST(TopicRequestQueueTest, OutOfRangeAndEmpty) {
  topicRequestQueue q;
  EXPECT_EQ(q.front(), nullptr);
  EXPECT_EQ(q.popMin(), nullptr);
  q.push(NewItem("a", 1));
  // With one item held, 1 is the first position past the end and -1 lies below the range.
  for (int i : {-1, 1, 7}) {
    EXPECT_EQ(q.remove(i), nullptr) << i;
    q.fix(i);
  }
  EXPECT_EQ(q.Len(), 1);
  EXPECT_EQ(HeapBroken(q), "");
}

// Equal priorities (new topics share the request count) come out in a fixed
// order: the earlier pushed stays first while nothing smaller arrives.
TEST(TopicRequestQueueTest, TiesKeepTheFirstInFront) {
  topicRequestQueue q;
  Item first = NewItem("first", 3);
  q.push(first);
  for (const char* t : {"b", "c", "d", "e"}) q.push(NewItem(t, 3));
  EXPECT_EQ(q.front(), first);
  q.push(NewItem("least", 2));
  EXPECT_EQ(q.front()->topic, "least");
}

TEST(TopicRequestQueueTest, RandomOperationsAgainstASortedModel) {
  // The seed differs from run to run; putting a printed one here replays the same operations.
  uint64_t seed = std::random_device()();
  std::printf("seed %llu\n", static_cast<unsigned long long>(seed));
  SCOPED_TRACE(::testing::Message() << "seed " << seed);
  std::mt19937_64 rng(seed);
  auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };

  topicRequestQueue q;
  std::multiset<uint64_t> model;
  for (int step = 0; step < 5000; ++step) {
    SCOPED_TRACE(step);
    int op = uniform(0, 3);
    // An empty queue forces a push, so the draws from 0 to Len() - 1 below have a valid range.
    if (op == 0 || q.Len() == 0) {
      uint64_t p = static_cast<uint64_t>(uniform(0, 20));  // small: many ties
      q.push(NewItem("t", p));
      model.insert(p);
    } else if (op == 1) {
      Item min = q.popMin();
      ASSERT_EQ(min->priority, *model.begin());
      ASSERT_EQ(min->index, -1);
      model.erase(model.begin());
    } else if (op == 2) {
      int i = uniform(0, q.Len() - 1);
      Item it = q.remove(i);
      ASSERT_NE(it, nullptr);
      ASSERT_EQ(it->index, -1);
      // Erasing through find takes out one of several equal priorities; erasing by value would
      // take them all.
      model.erase(model.find(it->priority));
    } else {
      Item it = q.items()[static_cast<size_t>(uniform(0, q.Len() - 1))];
      // The model must give up the old priority before the shared item is overwritten.
      model.erase(model.find(it->priority));
      it->priority = static_cast<uint64_t>(uniform(0, 20));
      model.insert(it->priority);
      q.fix(it->index);
    }
    ASSERT_EQ(static_cast<size_t>(q.Len()), model.size());
    ASSERT_EQ(HeapBroken(q), "");
    if (q.Len() > 0) {
      ASSERT_EQ(q.front()->priority, *model.begin());
    }
  }
}

}  // namespace
}  // namespace state::p2p::discv5
