#include "event/feed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

#include "testutil/watchdog.h"

namespace state::event {
namespace {

using common::chan::Chan;
using common::chan::Status;
using testutil::Watchdog;

// Long enough for a thread to reach the point where it waits; the outcome
// never depends on it, only which path is exercised.
void Settle() { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }

TEST(Feed, NoSubscribersGivesZero) {
  Watchdog dog("send without subscribers");
  Feed<int> feed;
  EXPECT_EQ(feed.Send(1), 0);
  EXPECT_EQ(feed.Send(2), 0);
}

TEST(FeedDeathTest, NullChannelIsFatal) {
  Feed<int> feed;
  EXPECT_DEATH(feed.Subscribe(nullptr),
               "event: Subscribe argument does not have sendable channel type");
}

TEST(Feed, TypeErrorText) {
  feedTypeError e("chan<- int", "chan<- uint64", "Subscribe");
  EXPECT_EQ(e.Message(), "event: wrong type in Subscribe got chan<- int, want chan<- uint64");
  EXPECT_EQ(std::string(ErrMuxClosed.Text()), "event: mux closed");
}

// Channels with room take the value without the sender waiting; a full or
// hand-over channel holds the Send until its owner receives.
TEST(Feed, BufferedAgainstUnbufferedSubscribers) {
  Watchdog dog("buffered and unbuffered subscribers");
  struct Row {
    const char* name;
    size_t cap;
    int prefill;
    bool waits;
  } rows[] = {
      {"buffer with room", 2, 0, false},
      {"buffer with one slot left", 2, 1, false},
      {"full buffer", 1, 1, true},
      {"hand-over", 0, 0, true},
  };
  for (const auto& r : rows) {
    Feed<int> feed;
    Chan<int> room(4);  // a second subscriber that never holds the send up
    Chan<int> ch(r.cap);
    for (int i = 0; i < r.prefill; ++i) ASSERT_EQ(ch.TrySend(-1), Status::kOk);
    auto s1 = feed.Subscribe(&room);
    auto s2 = feed.Subscribe(&ch);
    std::atomic<int> sent{-1};
    std::thread sender([&] { sent = feed.Send(7); });
    Settle();
    if (r.waits) {
      EXPECT_EQ(sent.load(), -1) << r.name << ": Send returned before the subscriber received";
    } else {
      sender.join();
      EXPECT_EQ(sent.load(), 2) << r.name;
    }
    for (int i = 0; i < r.prefill; ++i) EXPECT_EQ(ch.Recv(), -1) << r.name;
    EXPECT_EQ(ch.Recv(), 7) << r.name;
    if (r.waits) sender.join();
    EXPECT_EQ(sent.load(), 2) << r.name;
    EXPECT_EQ(room.Recv(), 7) << r.name;
    s1->Unsubscribe();
    s2->Unsubscribe();
  }
}

// A subscriber that stops receiving and unsubscribes while the Send waits on
// it releases the Send, which does not count it.
TEST(Feed, UnsubscribeDuringWaitingSend) {
  Watchdog dog("unsubscribe during a waiting send");
  {
    Feed<int> feed;
    Chan<int> taker(1), stuck(0);
    auto a = feed.Subscribe(&taker);
    auto b = feed.Subscribe(&stuck);
    std::atomic<int> sent{-1};
    std::thread sender([&] { sent = feed.Send(3); });
    Settle();
    EXPECT_EQ(sent.load(), -1);
    b->Unsubscribe();
    sender.join();
    EXPECT_EQ(sent.load(), 1);
    EXPECT_EQ(taker.Recv(), 3);
    int v = 0;
    EXPECT_EQ(stuck.TryRecv(&v), Status::kNotReady);
    // The feed goes on without it.
    EXPECT_EQ(feed.Send(4), 1);
    EXPECT_EQ(taker.Recv(), 4);
    a->Unsubscribe();
    EXPECT_EQ(feed.Send(5), 0);
  }
}

// Once Unsubscribe returns, the feed no longer touches the channel, so its
// owner may free it at once, even when a Send was waiting on it.
TEST(Feed, UnsubscribedChannelMayBeFreedAtOnce) {
  Watchdog dog("freeing an unsubscribed channel");
  Feed<int> feed;
  for (int i = 0; i < 200; ++i) {
    auto ch = std::make_unique<Chan<int>>(0);
    auto sub = feed.Subscribe(ch.get());
    std::thread sender([&] { EXPECT_EQ(feed.Send(i), 0); });
    if (i % 2 == 0) std::this_thread::yield();
    sub->Unsubscribe();
    ch.reset();
    sender.join();
  }
}

// A subscription made while a Send runs misses that value and gets the next.
TEST(Feed, SubscribeDuringSendGetsOnlyTheNextValue) {
  Watchdog dog("subscribe during a send");
  Feed<int> feed;
  Chan<int> holder(0), late(4);
  auto h = feed.Subscribe(&holder);
  std::atomic<int> sent{-1};
  std::thread sender([&] { sent = feed.Send(1); });
  Settle();  // the Send waits on holder
  auto l = feed.Subscribe(&late);
  EXPECT_EQ(holder.Recv(), 1);
  sender.join();
  EXPECT_EQ(sent.load(), 1);
  int v = 0;
  EXPECT_EQ(late.TryRecv(&v), Status::kNotReady);
  h->Unsubscribe();
  EXPECT_EQ(feed.Send(2), 1);
  EXPECT_EQ(late.Recv(), 2);
  l->Unsubscribe();
}

// Unsubscribing before any Send took the subscription over (it is still in
// the inbox), and unsubscribing twice.
TEST(Feed, UnsubscribeActsOnceAndClosesErr) {
  Watchdog dog("double unsubscribe");
  for (bool sentBefore : {false, true}) {
    Feed<int> feed;
    Chan<int> ch(2);
    auto sub = feed.Subscribe(&ch);
    if (sentBefore) {
      EXPECT_EQ(feed.Send(1), 1);
    }
    sub->Unsubscribe();
    sub->Unsubscribe();
    EXPECT_EQ(sub->Err().Recv(), std::nullopt);  // closed, no error value
    EXPECT_TRUE(sub->Err().Closed());
    EXPECT_EQ(feed.Send(2), 0);
    if (sentBefore) {
      EXPECT_EQ(ch.Recv(), 1);
    }
    int v = 0;
    EXPECT_EQ(ch.TryRecv(&v), Status::kNotReady);
  }
}

// Subscribers come and go at random beside one sender. Every value reaches
// every subscriber that was present for its whole Send, each value at most
// once per subscriber and in order, and Send counts exactly the deliveries.
TEST(Feed, RandomisedSubscribersComeAndGo) {
  Watchdog dog("randomised feed run", std::chrono::seconds(240));
  unsigned seed = std::random_device{}();
  std::printf("seed %u\n", seed);
  std::mt19937 rng(seed);
  constexpr int kValues = 3000, kSubscribers = 6;
  Feed<int> feed;
  std::atomic<int> started{0}, finished{0};
  std::vector<int> counts(kValues);
  std::vector<std::atomic<int>> delivered(kValues);
  std::vector<std::thread> threads;
  for (int s = 0; s < kSubscribers; ++s) {
    unsigned ts = rng();
    threads.emplace_back([&, ts] {
      std::mt19937 r(ts);
      while (finished.load() < kValues) {
        Chan<int> ch(r() % 3);
        auto sub = feed.Subscribe(&ch);
        int from = started.load();  // Sends from this index on start after Subscribe
        std::vector<int> got;
        int want = 1 + r() % 50;
        int v = 0;
        while (static_cast<int>(got.size()) < want && finished.load() < kValues) {
          if (ch.TryRecv(&v) == Status::kOk) {
            got.push_back(v);
          } else {
            std::this_thread::yield();
          }
        }
        int to = finished.load();  // Sends below this index ended before Unsubscribe
        sub->Unsubscribe();
        while (ch.TryRecv(&v) == Status::kOk) got.push_back(v);
        for (size_t i = 1; i < got.size(); ++i) ASSERT_LT(got[i - 1], got[i]) << "order";
        for (int x : got) delivered[x].fetch_add(1);
        for (int x = from; x < to; ++x) {
          ASSERT_TRUE(std::binary_search(got.begin(), got.end(), x))
              << "value " << x << " missing for a subscriber present from " << from << " to " << to;
        }
      }
    });
  }
  for (int v = 0; v < kValues; ++v) {
    started.store(v + 1);
    counts[v] = feed.Send(v);
    finished.store(v + 1);
  }
  for (auto& t : threads) t.join();
  for (int v = 0; v < kValues; ++v) ASSERT_EQ(delivered[v].load(), counts[v]) << "value " << v;
}

}  // namespace
}  // namespace state::event
