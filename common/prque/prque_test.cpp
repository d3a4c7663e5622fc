/*
 * Checks Prque from three sides: the order in which priorities leave, the growth of storage by
 * blocks, and the positions reported to the callback. Order tests push a list and drain it against
 * the sorted result. Callback tests either compare the exact sequence of reports or let a model of
 * the owner follow them and remove entries by the position last reported. The random tests print
 * their seed, so a failing run can be repeated with it.
 */
#include "common/prque/prque.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace state::common::prque {
namespace {

constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// Pops until q is empty, so the result is the leaving order and the caller's queue is used up.
std::vector<int64_t> DrainPriorities(Prque<std::string>& q) {
  std::vector<int64_t> out;
  while (!q.Empty()) out.push_back(q.Pop().second);
  return out;
}

TEST(Prque, NewQueueIsEmpty) {
  Prque<int> q;
  EXPECT_TRUE(q.Empty());
  EXPECT_EQ(q.Size(), 0);
  EXPECT_EQ(q.Capacity(), 4096);
}

TEST(Prque, LargestPriorityLeavesFirst) {
  struct Case {
    std::vector<int64_t> pushed, popped;
  } cases[] = {
      {{1, 3, 2}, {3, 2, 1}},
      {{-5, 5}, {5, -5}},
      // More than 2^63 - 1 apart: still the larger first.
      {{kMax, kMin}, {kMax, kMin}},
      {{kMin, kMax}, {kMax, kMin}},
      {{kMin, 0, kMax, -1, 1, kMin + 1, kMax - 1}, {kMax, kMax - 1, 1, 0, -1, kMin + 1, kMin}},
      {{4, 4, 4}, {4, 4, 4}},
  };
  for (const auto& c : cases) {
    Prque<std::string> q;
    for (int64_t p : c.pushed) q.Push(std::to_string(p), p);
    EXPECT_EQ(q.Size(), static_cast<int64_t>(c.pushed.size()));
    EXPECT_EQ(q.Peek().second, c.popped.front());
    EXPECT_EQ(DrainPriorities(q), c.popped);
  }
}

TEST(Prque, PopReturnsTheValueWithItsPriority) {
  Prque<std::string> q;
  q.Push("low", 1);
  q.Push("high", 9);
  // value refers into the queue, so it is checked before the Pop below changes the heap.
  auto [value, priority] = q.Peek();
  EXPECT_EQ(value, "high");
  EXPECT_EQ(priority, 9);
  EXPECT_EQ(q.Pop(), (std::pair<std::string, int64_t>{"high", 9}));
  EXPECT_EQ(q.PopItem(), "low");
}

TEST(Prque, RandomPrioritiesOverTheFullRangeLeaveSorted) {
  uint32_t seed = std::random_device{}();
  std::printf("seed %u\n", seed);
  std::mt19937_64 rng(seed);
  std::uniform_int_distribution<int64_t> any(kMin, kMax);
  Prque<std::string> q;
  std::vector<int64_t> want;
  for (int i = 0; i < 10000; ++i) {
    // Mix the extremes in so that far-apart pairs are compared often.
    int64_t p = i % 7 == 0 ? kMin : i % 7 == 1 ? kMax : any(rng);
    q.Push("", p);
    want.push_back(p);
  }
  // Sorting through reverse iterators leaves want in descending order, the order in which the
  // queue drains.
  std::sort(want.rbegin(), want.rend());
  EXPECT_EQ(DrainPriorities(q), want);
}

TEST(Prque, GrowsByBlocksAndKeepsThem) {
  Prque<int> q;
  // Exactly fills the first block; a second one is added only by the next Push.
  for (int i = 0; i < 4096; ++i) q.Push(i, i);
  EXPECT_EQ(q.Capacity(), 4096);
  q.Push(4096, 4096);
  EXPECT_EQ(q.Capacity(), 8192);
  while (q.Size() > 4000) q.Pop();
  EXPECT_EQ(q.Capacity(), 8192) << "blocks stay after shrinking";
  // The 4000 entries left have priorities 0 to 3999. The new ones run from -1 down to -4192, so
  // each ranks below all before it and stays where it is appended.
  for (int i = 0; q.Size() < 8192; ++i) q.Push(-1 - i, -1 - i);
  EXPECT_EQ(q.Capacity(), 8192) << "regrowing reuses the second block";
  int64_t prev = kMax;
  while (!q.Empty()) {
    int64_t p = q.Pop().second;
    ASSERT_LE(p, prev);
    prev = p;
  }
  // After a full drain the next entry goes into the first block again, with both blocks still
  // held.
  q.Push(1, 1);
  EXPECT_EQ(q.Capacity(), 8192);
  q.Reset();
  EXPECT_EQ(q.Capacity(), 4096);
  EXPECT_TRUE(q.Empty());
}

// The callback's reports, in order.
struct Recorder {
  std::vector<std::pair<std::string, int64_t>> events;
  // The callback holds a pointer to this Recorder, which must therefore outlive the queue; the
  // tests declare it first.
  SetIndexCallback<std::string> Callback() {
    return [this](const std::string& v, int64_t i) { events.emplace_back(v, i); };
  }
  // Hands the reports over and leaves an empty list, so each check sees only what happened since
  // the previous Take.
  std::vector<std::pair<std::string, int64_t>> Take() { return std::exchange(events, {}); }
};
using Events = std::vector<std::pair<std::string, int64_t>>;

TEST(Prque, CallbackSequences) {
  Recorder r;
  Prque<std::string> q(r.Callback());
  q.Push("a", 1);
  EXPECT_EQ(r.Take(), (Events{{"a", 0}}));
  q.Push("b", 3);  // climbs over a: the swap reports the child, then the parent
  EXPECT_EQ(r.Take(), (Events{{"b", 1}, {"b", 0}, {"a", 1}}));
  q.Push("c", 2);  // stays below b
  EXPECT_EQ(r.Take(), (Events{{"c", 2}}));
  q.Push("d", 5);  // position 3, climbs to 1 then 0
  EXPECT_EQ(r.Take(), (Events{{"d", 3}, {"d", 1}, {"a", 3}, {"d", 0}, {"b", 1}}));
  // Heap now d(5) b(3) c(2) a(1). Pop: top and last swap, a descends past b, d leaves.
  EXPECT_EQ(q.PopItem(), "d");
  // Swap reports a at 0 and d at 3. Down works only below position 3, so d stays last while b and
  // a trade places, and the final step takes d off with -1.
  EXPECT_EQ(r.Take(), (Events{{"a", 0}, {"d", 3}, {"b", 0}, {"a", 1}, {"d", -1}}));
  // Heap b(3) a(1) c(2). Remove of the last position moves nobody else.
  std::optional<Item<std::string>> last = q.Remove(2);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->value, "c");
  EXPECT_EQ(last->priority, 2);
  EXPECT_EQ(r.Take(), (Events{{"c", -1}}));
  // Remove of the top: swap with the last, the moved entry cannot descend.
  std::optional<Item<std::string>> top = q.Remove(0);
  ASSERT_TRUE(top);
  EXPECT_EQ(top->value, "b");
  EXPECT_EQ(r.Take(), (Events{{"a", 0}, {"b", 1}, {"b", -1}}));
  // The single entry's pop swaps it with itself.
  EXPECT_EQ(q.PopItem(), "a");
  // Swap reports both sides even when they are the same position, hence two reports of 0 before
  // the -1.
  EXPECT_EQ(r.Take(), (Events{{"a", 0}, {"a", 0}, {"a", -1}}));
}

TEST(Prque, RemoveOfNegativePositionChangesNothing) {
  Recorder r;
  Prque<std::string> q(r.Callback());
  q.Push("x", 1);
  // Discards the report of the push, so the last check sees only what Remove reports.
  r.Take();
  EXPECT_FALSE(q.Remove(-1));
  EXPECT_EQ(q.Size(), 1);
  EXPECT_TRUE(r.Take().empty());
}

TEST(Prque, CallbackPositionsAllowRemovalByValue) {
  // A model of the owner: it keeps each value's reported position and removes
  // values through it; the positions must always be where the values are.
  uint32_t seed = std::random_device{}();
  std::printf("seed %u\n", seed);
  std::mt19937 rng(seed);
  // The position last reported for each queued value; the callback alone changes it.
  std::map<int, int64_t> where;
  // The priority of each queued value, kept by the test itself as the reference.
  std::map<int, int64_t> priority;
  Prque<int> q([&](const int& v, int64_t i) {
    if (i < 0) {
      where.erase(v);
    } else {
      where[v] = i;
    }
  });
  int next = 0;
  for (int step = 0; step < 20000; ++step) {
    // Half the draws push, a quarter pop and a quarter remove by position; an empty queue always
    // gets a push.
    int op = static_cast<int>(rng() % 4);
    if (op < 2 || q.Empty()) {
      // Only 100 priorities, -50 to 49, so ties come up among the queued entries.
      int64_t p = static_cast<int64_t>(rng() % 100) - 50;
      priority[next] = p;
      // Each value is pushed once, so it can serve as the key of both maps.
      q.Push(next++, p);
    } else if (op == 2) {
      auto [v, p] = q.Pop();
      // The popped entry is still in the map here and meets the bound with equality; a larger
      // priority left behind would fail.
      for (const auto& [other, op_] : priority) ASSERT_LE(op_, p);
      priority.erase(v);
    } else {
      auto it = where.begin();
      std::advance(it, rng() % where.size());
      // Copied out first, because Remove runs the callback, which erases the map entry that it
      // points to.
      int v = it->first;
      std::optional<Item<int>> got = q.Remove(it->second);
      ASSERT_TRUE(got);
      ASSERT_EQ(got->value, v);
      ASSERT_EQ(got->priority, priority[v]);
      priority.erase(v);
    }
    ASSERT_EQ(where.size(), priority.size());
    ASSERT_EQ(static_cast<int64_t>(where.size()), q.Size());
  }
}

TEST(Prque, ResetKeepsTheCallback) {
  Recorder r;
  Prque<std::string> q(r.Callback());
  // More than 4096 entries, so Reset has a second block to give up.
  for (int i = 0; i < 5000; ++i) q.Push("v", i);
  q.Reset();
  EXPECT_TRUE(q.Empty());
  EXPECT_EQ(q.Capacity(), 4096);
  // Reset itself reports nothing for the entries it drops; this clears the reports of the 5000
  // pushes.
  r.Take();
  q.Push("after", 1);
  EXPECT_EQ(r.Take(), (Events{{"after", 0}}));
}

TEST(Prque, EmptyQueueAccessPanics) {
  Prque<int> q;
  EXPECT_THROW(q.Peek(), errors::Panic);
  EXPECT_THROW(q.Pop(), errors::Panic);
  EXPECT_THROW(q.PopItem(), errors::Panic);
  q.Push(1, 1);
  // With one entry, position 1 equals Size(), the first one out of range; the entry must survive
  // the failed call.
  EXPECT_THROW(q.Remove(1), errors::Panic);
  EXPECT_EQ(q.Size(), 1);
}

}  // namespace
}  // namespace state::common::prque
