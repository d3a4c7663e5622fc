/*
 * Checks channel results on a single thread, where the buffer state alone decides them, and then
 * across threads, where the expected outcome holds for every interleaving. The threaded tests
 * block parties in Send or Recv and release them by a counterpart or by Close, then join them
 * before the channel goes out of scope, since a Chan must outlive every operation on it. The short
 * sleeps only make it likely that a party is already waiting; no expected result depends on that.
 */
#include "common/chan/chan.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

#include "testutil/watchdog.h"

namespace state::common::chan {
namespace {

using testutil::Watchdog;

TEST(Chan, BufferedValuesKeepTheirOrderAndOutliveClose) {
  Chan<int> ch(3);
  for (int v : {1, 2, 3}) ASSERT_EQ(ch.TrySend(v), Status::kOk);
  EXPECT_EQ(ch.TrySend(4), Status::kNotReady);  // full: nothing queued
  EXPECT_EQ(ch.Len(), 3u);
  ch.Close();
  // The closed flag is tested before the buffer, so a send reports kClosed here although the
  // buffer is also full.
  EXPECT_EQ(ch.TrySend(5), Status::kClosed);
  EXPECT_FALSE(ch.Send(6));
  // Receives look at the buffer before the closed flag, so 1, 2 and 3 still come out after Close.
  for (int want : {1, 2, 3}) EXPECT_EQ(ch.Recv(), want);
  EXPECT_EQ(ch.Recv(), std::nullopt);
  int out = -1;
  EXPECT_EQ(ch.TryRecv(&out), Status::kClosed);
  EXPECT_EQ(out, -1);
}

TEST(Chan, NonWaitingOperationsThatWouldWait) {
  struct Case {
    const char* name;
    size_t cap;
    int prefill;
  } cases[] = {{"hand-over", 0, 0}, {"empty buffer", 2, 0}, {"full buffer", 2, 2}};
  for (const auto& c : cases) {
    Chan<int> ch(c.cap);
    for (int i = 0; i < c.prefill; ++i) ASSERT_EQ(ch.TrySend(i), Status::kOk);
    int out = -1;
    if (c.prefill == 0) {
      EXPECT_EQ(ch.TryRecv(&out), Status::kNotReady) << c.name;
      EXPECT_EQ(out, -1) << c.name;
    }
    // The hand-over row has prefill 0 and capacity 0, so it runs both this check and the receive
    // check above.
    if (static_cast<size_t>(c.prefill) == c.cap) {
      EXPECT_EQ(ch.TrySend(9), Status::kNotReady) << c.name;
    }
    EXPECT_EQ(ch.Len(), static_cast<size_t>(c.prefill)) << c.name;
  }
}

// A sender blocked on a full buffer moves its value in behind the one taken,
// so the buffer order stays the send order.
TEST(Chan, BlockedSenderRefillsTheBuffer) {
  Watchdog dog("blocked sender");
  Chan<int> ch(1);
  ASSERT_TRUE(ch.Send(1));
  std::thread sender([&] { EXPECT_TRUE(ch.Send(2)); });
  // Most likely parked by now; either way the order must hold.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // If the sender is parked, this receive empties the only slot and pushes 2 into it under the
  // same lock.
  EXPECT_EQ(ch.Recv(), 1);
  EXPECT_EQ(ch.Recv(), 2);
  sender.join();
}

TEST(Chan, HandOverPassesValueAndWaitsForReceiver) {
  Watchdog dog("hand-over");
  Chan<std::string> ch(0);
  std::atomic<bool> sent{false};
  std::thread sender([&] {
    EXPECT_TRUE(ch.Send(std::string(100, 'x')));
    sent = true;
  });
  auto v = ch.Recv();
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(*v, std::string(100, 'x'));
  sender.join();
  EXPECT_TRUE(sent);
}

// Close releases everyone waiting on the channel: receivers with nothing,
// senders with their value undelivered.
TEST(Chan, CloseReleasesWaitingParties) {
  Watchdog dog("close with waiting parties");
  for (bool senders : {false, true}) {
    Chan<int> ch(0);
    std::atomic<int> released{0};
    std::vector<std::thread> parties;
    for (int i = 0; i < 3; ++i) {
      parties.emplace_back([&] {
        bool ok = senders ? ch.Send(7) : ch.Recv().has_value();
        EXPECT_FALSE(ok);
        ++released;
      });
    }
    // All three parked: a counterpart would find one at once.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // A party that arrives after this line sees the closed flag and also reports failure, so the
    // count of 3 does not rest on the sleep.
    ch.Close();
    for (auto& t : parties) t.join();
    EXPECT_EQ(released, 3) << (senders ? "senders" : "receivers");
  }
}

TEST(ChanDeathTest, SecondCloseIsFatal) {
  Chan<int> ch(1);
  ch.Close();
  EXPECT_DEATH(ch.Close(), "close of closed channel");
}

// Producers and consumers on hand-over and buffered channels: every value
// arrives exactly once.
TEST(Chan, RandomisedProducersAndConsumers) {
  Watchdog dog("randomised channel run");
  unsigned seed = std::random_device{}();
  std::printf("seed %u\n", seed);
  std::mt19937 rng(seed);
  for (size_t cap : {size_t{0}, size_t{3}}) {
    Chan<int> ch(cap);
    const int producers = 3, perProducer = 2000, consumers = 3;
    std::vector<std::atomic<int>> seen(producers * perProducer);
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
      // Each seed is drawn on the main thread because the generator rng is not synchronised.
      unsigned s = rng();
      threads.emplace_back([&, p, s] {
        std::mt19937 r(s);
        for (int i = 0; i < perProducer; ++i) {
          // Values are distinct across producers, 0 to 5999, and serve as indexes into seen:
          // producer 1 starts at 2000.
          int v = p * perProducer + i;
          if (r() % 2 == 0) {
            ASSERT_TRUE(ch.Send(v));
          } else {
            while (ch.TrySend(v) != Status::kOk) std::this_thread::yield();
          }
        }
      });
    }
    for (int c = 0; c < consumers; ++c) {
      threads.emplace_back([&] {
        while (auto v = ch.Recv()) seen[*v].fetch_add(1);
      });
    }
    for (int p = 0; p < producers; ++p) threads[p].join();
    // Close must follow the producers' joins: an earlier one would fail Send, and the TrySend loop
    // would spin forever on kClosed.
    ch.Close();
    for (size_t t = producers; t < threads.size(); ++t) threads[t].join();
    for (size_t v = 0; v < seen.size(); ++v) ASSERT_EQ(seen[v].load(), 1) << "value " << v;
  }
}

}  // namespace
}  // namespace state::common::chan
