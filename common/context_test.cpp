#include "common/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace state::common {
namespace {

using namespace std::chrono_literals;

struct Flags {
  bool homestead = false;
  uint64_t block = 0;
};
inline constexpr ContextKey<Flags> kFlagsKey{"flags"};
inline constexpr ContextKey<std::string> kNameKey{"name"};
inline constexpr ContextKey<std::string> kOtherNameKey{"name"};

TEST(Context, BackgroundIsNeverDone) {
  Context bg = Background();
  EXPECT_FALSE(IsCanceled(bg));
  EXPECT_FALSE(bg.Err());
  EXPECT_FALSE(bg.Deadline().has_value());
  EXPECT_FALSE(bg.WaitFor(1ms));
  EXPECT_FALSE(IsCanceled(WithValue(bg, kNameKey, std::string("x"))));
}

TEST(Context, CancelPropagatesDownNotUp) {
  auto [parent, cancelParent] = WithCancel(Background());
  auto [child, cancelChild] = WithCancel(WithValue(parent, kNameKey, std::string("v")));
  auto [grandchild, cancelGrandchild] = WithCancel(child);
  auto [sibling, cancelSibling] = WithCancel(parent);

  cancelChild();
  EXPECT_EQ(child.Err(), ErrCanceled);
  EXPECT_EQ(grandchild.Err(), ErrCanceled);
  EXPECT_FALSE(IsCanceled(parent));
  EXPECT_FALSE(IsCanceled(sibling));

  cancelParent();
  cancelParent();  // later calls do nothing
  EXPECT_TRUE(IsCanceled(parent));
  EXPECT_TRUE(IsCanceled(sibling));
  EXPECT_EQ(ErrCanceled.Text(), "context canceled");

  // Made from a cancelled parent: cancelled from the start.
  auto [late, cancelLate] = WithCancel(parent);
  EXPECT_EQ(late.Err(), ErrCanceled);
  cancelGrandchild();
  cancelSibling();
  cancelLate();
}

TEST(Context, DroppedChildrenDoNotOutliveTheirHandles) {
  auto [parent, cancel] = WithCancel(Background());
  {
    auto [child, cancelChild] = WithCancel(parent);
    (void)cancelChild;
  }
  // Cancelling after the child is gone must not touch it.
  cancel();
  EXPECT_TRUE(IsCanceled(parent));
}

TEST(Context, Deadlines) {
  auto [past, cancelPast] = WithDeadline(Background(), Context::Clock::now() - 1s);
  EXPECT_EQ(past.Err(), ErrDeadlineExceeded);
  EXPECT_TRUE(past.WaitFor(1h));
  EXPECT_EQ(ErrDeadlineExceeded.Text(), "context deadline exceeded");

  auto [future, cancelFuture] = WithTimeout(Background(), 1h);
  ASSERT_TRUE(future.Deadline().has_value());
  EXPECT_FALSE(IsCanceled(future));
  // A child inherits the earlier deadline and expires with it.
  auto [child, cancelChild] = WithDeadline(future, Context::Clock::now() + 10h);
  EXPECT_EQ(child.Deadline(), future.Deadline());
  auto [expired, cancelExpired] = WithDeadline(future, Context::Clock::now() - 1ns);
  EXPECT_EQ(expired.Err(), ErrDeadlineExceeded);
  EXPECT_FALSE(IsCanceled(future));

  cancelFuture();
  EXPECT_EQ(child.Err(), ErrCanceled);
  // The first reason sticks.
  EXPECT_EQ(expired.Err(), ErrDeadlineExceeded);
  cancelPast();
  cancelChild();
  cancelExpired();
}

TEST(Context, ValuesWalkToTheRoot) {
  auto [c1, cancel] = WithCancel(WithValue(Background(), kFlagsKey, Flags{true, 7}));
  Context c2 = WithValue(c1, kNameKey, std::string("inner"));
  Context c3 = WithValue(c2, kNameKey, std::string("shadow"));

  ASSERT_NE(c3.Value(kFlagsKey), nullptr);
  EXPECT_EQ(c3.Value(kFlagsKey)->block, 7u);
  EXPECT_EQ(*c3.Value(kNameKey), "shadow");
  EXPECT_EQ(*c2.Value(kNameKey), "inner");
  EXPECT_EQ(c1.Value(kNameKey), nullptr);
  // Keys are compared by identity, not by name.
  EXPECT_EQ(c3.Value(kOtherNameKey), nullptr);
  EXPECT_EQ(Background().Value(kFlagsKey), nullptr);

  // Value contexts share their parent's cancellation.
  cancel();
  EXPECT_TRUE(IsCanceled(c3));
}

TEST(Context, WaitWakesOnCancelFromAnotherThread) {
  auto [root, cancelRoot] = WithCancel(Background());
  Context watched = WithValue(root, kNameKey, std::string("w"));
  std::atomic<int> woke{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&, i] {
      if (i % 2 == 0) {
        watched.Wait();
      } else {
        while (!watched.WaitFor(1h)) {
        }
      }
      if (watched.Err() == ErrCanceled) ++woke;
    });
  }
  std::thread canceller([cancel = cancelRoot] { cancel(); });
  canceller.join();
  for (auto& w : waiters) w.join();
  EXPECT_EQ(woke.load(), 4);
}

TEST(Context, ConcurrentCreateAndCancel) {
  for (int round = 0; round < 50; ++round) {
    auto [rootCtx, cancelRoot] = WithCancel(Background());
    const Context root = rootCtx;  // clang 14 lambdas cannot capture structured bindings
    std::vector<std::thread> makers;
    std::atomic<int> uncancelled{0};
    std::vector<std::pair<Context, CancelFunc>> kept[4];
    for (int t = 0; t < 4; ++t) {
      makers.emplace_back([&, t] {
        for (int i = 0; i < 50; ++i) {
          auto made = WithCancel(root);
          if (i % 3 == 0) made.second();
          kept[t].push_back(std::move(made));
        }
      });
    }
    cancelRoot();
    for (auto& m : makers) m.join();
    for (auto& list : kept) {
      for (auto& [ctx, cancel] : list) {
        if (!IsCanceled(ctx)) ++uncancelled;
        cancel();
      }
    }
    EXPECT_EQ(uncancelled.load(), 0) << "round " << round;
  }
}

}  // namespace
}  // namespace state::common
