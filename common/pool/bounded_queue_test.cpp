/*
 * Tests the queue from one thread, where order and the full and empty results are exact, and then
 * with four producers and four consumers sharing eight slots, so that threads compete for slots
 * and retry when a call fails.
 */
#include "common/pool/bounded_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace state::common::pool {
namespace {

TEST(BoundedQueue, FullAndEmptyFailAtOnceAndOrderIsKept) {
  BoundedQueue<int, 4> q;
  int v = -1;
  EXPECT_FALSE(q.TryPop(v));
  // Several laps, so that slot reuse after wrap-around is exercised.
  for (int lap = 0; lap < 3; ++lap) {
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(q.TryPush(lap * 10 + i));
    // The pops that follow also show that the refused 99 left no trace.
    EXPECT_FALSE(q.TryPush(99));
    for (int i = 0; i < 4; ++i) {
      ASSERT_TRUE(q.TryPop(v));
      EXPECT_EQ(v, lap * 10 + i);
    }
    EXPECT_FALSE(q.TryPop(v));
  }
}

// Values pushed by many threads while others pop are each seen exactly once.
TEST(BoundedQueue, ConcurrentUseLosesAndDuplicatesNothing) {
  constexpr int kThreads = 4, kPerThread = 20000;
  BoundedQueue<int, 8> q;
  // One counter per value: producer t pushes t * 20000 up to t * 20000 + 19999, so the ranges do
  // not overlap and a value is its own index.
  std::vector<std::atomic<int>> seen(kThreads * kPerThread);
  std::atomic<int> popped{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        while (!q.TryPush(t * kPerThread + i)) std::this_thread::yield();
      }
    });
    threads.emplace_back([&] {
      int v;
      // Consumers stop on the shared total because none knows its own share in advance. A lost
      // value would keep the total short and show up as a hang.
      while (popped.load() < kThreads * kPerThread) {
        if (q.TryPop(v)) {
          seen[v].fetch_add(1);
          popped.fetch_add(1);
        } else {
          std::this_thread::yield();
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  for (size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i].load(), 1) << "value " << i;
}

}  // namespace
}  // namespace state::common::pool
