#include "event/scope.h"

#include <gtest/gtest.h>

#include <span>

#include "event/case_list.h"
#include "event/feed.h"
#include "testutil/watchdog.h"

namespace state::event {
namespace {

using common::chan::Chan;
using testutil::Watchdog;

TEST(SubscriptionScope, CloseCountAndTrack) {
  Watchdog dog("scope");
  Feed<int> feed;
  Chan<int> a(4), b(4), c(4);
  SubscriptionScope scope;
  EXPECT_EQ(scope.Count(), 0);
  auto ta = scope.Track(feed.Subscribe(&a));
  auto tb = scope.Track(feed.Subscribe(&b));
  ASSERT_NE(ta, nullptr);
  EXPECT_EQ(scope.Count(), 2);
  EXPECT_EQ(feed.Send(1), 2);

  // Unsubscribing a tracked subscription ends it and lowers the count.
  tb->Unsubscribe();
  EXPECT_EQ(scope.Count(), 1);
  EXPECT_EQ(tb->Err().Recv(), std::nullopt);
  EXPECT_EQ(feed.Send(2), 1);

  scope.Close();
  EXPECT_EQ(scope.Count(), 0);
  EXPECT_TRUE(ta->Err().Closed());
  EXPECT_EQ(feed.Send(3), 0);
  scope.Close();      // nothing happens
  ta->Unsubscribe();  // already ended by Close: nothing happens either
  EXPECT_EQ(scope.Count(), 0);

  // After Close, Track gives nothing and leaves the subscription active.
  auto sc = feed.Subscribe(&c);
  EXPECT_EQ(scope.Track(sc), nullptr);
  EXPECT_EQ(scope.Count(), 0);
  EXPECT_EQ(feed.Send(4), 1);
  EXPECT_EQ(c.Recv(), 4);
  EXPECT_FALSE(sc->Err().Closed());
  sc->Unsubscribe();
}

// Close ends a subscription whose Send is waiting on it, releasing the Send.
TEST(SubscriptionScope, CloseReleasesWaitingSend) {
  Watchdog dog("scope close during a send");
  Feed<int> feed;
  Chan<int> stuck(0);
  SubscriptionScope scope;
  scope.Track(feed.Subscribe(&stuck));
  std::atomic<int> sent{-1};
  std::thread sender([&] { sent = feed.Send(1); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  scope.Close();
  sender.join();
  EXPECT_EQ(sent.load(), 0);
}

TEST(CaseList, FindDeleteDeactivate) {
  Chan<int> c0(1), c1(1), c2(1), c3(1), other(1);
  caseList l;
  int v = 0;
  for (Chan<int>* c : {&c0, &c1, &c2, &c3}) l.items.push_back(common::chan::SendCase(*c, &v));
  auto channels = [&](std::span<const common::chan::Case> cs) {
    std::vector<const common::chan::ChanBase*> out;
    for (const auto& c : cs) out.push_back(c.Channel());
    return out;
  };
  EXPECT_EQ(l.find(&c2), 2);
  EXPECT_EQ(l.find(&other), -1);

  // Deactivating swaps with the last active case; storage keeps it behind.
  std::span<common::chan::Case> active = caseList::deactivate(l.items, 1);
  EXPECT_EQ(channels(active), (std::vector<const common::chan::ChanBase*>{&c0, &c3, &c2}));
  EXPECT_EQ(channels(l.items), (std::vector<const common::chan::ChanBase*>{&c0, &c3, &c2, &c1}));
  active = caseList::deactivate(active, 2);  // the last active one: stays put
  EXPECT_EQ(channels(active), (std::vector<const common::chan::ChanBase*>{&c0, &c3}));

  l.deleteAt(1);
  EXPECT_EQ(channels(l.items), (std::vector<const common::chan::ChanBase*>{&c0, &c2, &c1}));
  EXPECT_EQ(l.find(&c3), -1);
  EXPECT_EQ(l.find(&c1), 2);
}

}  // namespace
}  // namespace state::event
