/*
 * Exercises a tree of context handles rooted at Background(). Cancellation and deadlines flow down
 * from a context to what is derived from it, while value lookups climb from a handle towards the
 * root. WithCancel, WithDeadline and WithTimeout give a context together with its cancel function;
 * WithValue and WithValues give only a context. The single-threaded tests come first and check
 * reasons, lookup order and handle identity. The last two share one root between threads and check
 * their totals after the joins, so the expected result is the same for every interleaving.
 */
#include "common/context.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <climits>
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
// Same type and text as kNameKey on purpose: a lookup that compared names would find kNameKey's
// value under this key.
inline constexpr ContextKey<std::string> kOtherNameKey{"name"};
inline constexpr ContextKeyFamily<std::string> kFamily{"family"};
inline constexpr ContextKeyFamily<std::string> kOtherFamily{"family"};

TEST(Context, BackgroundIsNeverDone) {
  Context bg = Background();
  EXPECT_FALSE(IsCanceled(bg));
  EXPECT_FALSE(bg.Err());
  EXPECT_FALSE(bg.Deadline().has_value());
  // False means the time ran out with the context still live.
  EXPECT_FALSE(bg.WaitFor(1ms));
  EXPECT_FALSE(IsCanceled(WithValue(bg, kNameKey, std::string("x"))));
}

TEST(Context, CancelPropagatesDownNotUp) {
  auto [parent, cancelParent] = WithCancel(Background());
  // The value context between parent and child makes the cancellation cross a node that has no
  // cancel function of its own.
  auto [child, cancelChild] = WithCancel(WithValue(parent, kNameKey, std::string("v")));
  auto [grandchild, cancelGrandchild] = WithCancel(child);
  auto [sibling, cancelSibling] = WithCancel(parent);

  // Cancelling the middle of the tree must reach the grandchild, whose own function has not been
  // called, and leave the parent and the sibling branch live.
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
    // The handle and its cancel function are both destroyed at the closing brace, while the parent
    // is still live, so the later cancel runs with no child handle left.
    auto [child, cancelChild] = WithCancel(parent);
    (void)cancelChild;
  }
  // Cancelling after the child is gone must not touch it.
  cancel();
  EXPECT_TRUE(IsCanceled(parent));
}

TEST(Context, Deadlines) {
  // The deadline has passed before the context exists, so it must start out expired; the one-hour
  // wait below then returns at once.
  auto [past, cancelPast] = WithDeadline(Background(), Context::Clock::now() - 1s);
  EXPECT_EQ(past.Err(), ErrDeadlineExceeded);
  EXPECT_TRUE(past.WaitFor(1h));
  EXPECT_EQ(ErrDeadlineExceeded.Text(), "context deadline exceeded");

  auto [future, cancelFuture] = WithTimeout(Background(), 1h);
  ASSERT_TRUE(future.Deadline().has_value());
  EXPECT_FALSE(IsCanceled(future));
  // A child inherits the earlier deadline and expires with it.
  auto [child, cancelChild] = WithDeadline(future, Context::Clock::now() + 10h);
  // The child asked for 10 hours but its parent ends after one, and the earlier time is the one
  // reported.
  EXPECT_EQ(child.Deadline(), future.Deadline());
  // Here the child's own deadline is the earlier one, so it expires alone and its parent stays
  // live.
  auto [expired, cancelExpired] = WithDeadline(future, Context::Clock::now() - 1ns);
  EXPECT_EQ(expired.Err(), ErrDeadlineExceeded);
  EXPECT_FALSE(IsCanceled(future));

  // The child's deadline is still ahead, so it takes the parent's reason, cancellation, and not
  // the deadline error.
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

  // ASSERT, since the next line dereferences the result.
  ASSERT_NE(c3.Value(kFlagsKey), nullptr);
  EXPECT_EQ(c3.Value(kFlagsKey)->block, 7u);
  // The walk starts at the handle asked and the nearest binding wins: c3 finds its own, c2 finds
  // its own, and c1 sits above both and finds none.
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

TEST(Context, KeyFamiliesMatchByFamilyAndKeyValue) {
  int64_t computed = 0;
  for (int i = 0; i < 5; ++i) computed += 200;  // 1000, computed at run time
  Context c = WithValue(Background(), kFamily, computed, std::string("a"));
  // Reassigning c loses nothing: the new context keeps the previous one as its parent, so the
  // binding for 1000 is still found.
  c = WithValue(c, kFamily, -1, std::string("negative"));
  c = WithValue(c, kNameKey, std::string("plain"));

  struct Case {
    const ContextKeyFamily<std::string>* family;
    int64_t key;
    const char* want;  // nullptr: nothing found
  };
  const Case cases[] = {
      {&kFamily, 1000, "a"},          {&kFamily, -1, "negative"},   {&kFamily, 999, nullptr},
      {&kFamily, 0, nullptr},  // the plain key's slot is not a family key
      {&kOtherFamily, 1000, nullptr}, {&kOtherFamily, -1, nullptr},
  };
  for (const Case& tc : cases) {
    const std::string* got = c.Value(*tc.family, tc.key);
    if (tc.want == nullptr) {
      EXPECT_EQ(got, nullptr) << tc.family->Name() << " " << tc.key;
    } else {
      ASSERT_NE(got, nullptr) << tc.key;
      EXPECT_EQ(*got, tc.want);
    }
  }
  EXPECT_EQ(*c.Value(kNameKey), "plain");
  // Handles compare by identity.
  Context same = c;
  EXPECT_TRUE(same == c);
  // A new child is a different context, even though it extends c.
  EXPECT_FALSE(WithValue(c, kFamily, 1, std::string("b")) == c);
}

TEST(Context, NewestFamilyBindingWins) {
  // The array binds consecutive keys from 10: index 0 is key 10, index 2 is key 12.
  Context base =
      WithValues(Background(), kFamily, 10, std::array<std::string, 3>{"ten", "eleven", "twelve"});
  Context shadowed = WithValue(base, kFamily, 11, std::string("newer"));
  Context again = WithValues(shadowed, kFamily, 12, std::array<std::string, 1>{"newest"});

  EXPECT_EQ(again.Value(kFamily, 9), nullptr);
  // The walk passes the one-key range at 12 and the binding at 11 before it reaches the base
  // range, where 10 is index 0.
  EXPECT_EQ(*again.Value(kFamily, 10), "ten");
  EXPECT_EQ(*again.Value(kFamily, 11), "newer");
  EXPECT_EQ(*again.Value(kFamily, 12), "newest");
  EXPECT_EQ(again.Value(kFamily, 13), nullptr);
  // Parents are unchanged.
  EXPECT_EQ(*base.Value(kFamily, 11), "eleven");
  EXPECT_EQ(*shadowed.Value(kFamily, 12), "twelve");

  // A range at the top of the key space ends there.
  const int64_t top = INT64_MAX;
  // The range holds INT64_MAX - 1 and INT64_MAX. An exclusive end, first key plus 2, would not fit
  // in int64_t, so the lowest key is probed too, in case the end wraps.
  Context edge = WithValues(Background(), kFamily, top - 1, std::array<std::string, 2>{"a", "b"});
  EXPECT_EQ(*edge.Value(kFamily, top), "b");
  EXPECT_EQ(edge.Value(kFamily, INT64_MIN), nullptr);
  EXPECT_EQ(edge.Value(kFamily, top - 2), nullptr);
}

TEST(Context, CancellationPassesThroughKeyedChildren) {
  auto [root, cancel] = WithCancel(Background());
  Context keyed = WithValue(root, kFamily, 7, std::string("x"));
  Context ranged = WithValues(keyed, kFamily, 0, std::array<std::string, 2>{"0", "1"});
  auto [below, cancelBelow] = WithCancel(ranged);
  EXPECT_FALSE(IsCanceled(below));
  cancel();
  EXPECT_TRUE(IsCanceled(keyed));
  EXPECT_TRUE(IsCanceled(ranged));
  EXPECT_EQ(below.Err(), ErrCanceled);
  // Cancellation does not drop bindings: a cancelled context still answers lookups.
  EXPECT_EQ(*below.Value(kFamily, 7), "x");
  cancelBelow();
}

TEST(Context, WaitWakesOnCancelFromAnotherThread) {
  auto [root, cancelRoot] = WithCancel(Background());
  Context watched = WithValue(root, kNameKey, std::string("w"));
  std::atomic<int> woke{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i) {
    // i is captured by copy because the loop changes it while the threads run; the references stay
    // valid because the threads are joined before the test returns.
    waiters.emplace_back([&, i] {
      if (i % 2 == 0) {
        watched.Wait();
      } else {
        // A timeout gives false and waits again, so the loop ends only once the context is done.
        while (!watched.WaitFor(1h)) {
        }
      }
      if (watched.Err() == ErrCanceled) ++woke;
    });
  }
  // The cancel may come before a waiter has started waiting; that waiter must then return at once
  // instead of missing the wake-up.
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
    // One list per thread, so the makers append without a lock.
    std::vector<std::pair<Context, CancelFunc>> kept[4];
    for (int t = 0; t < 4; ++t) {
      makers.emplace_back([&, t] {
        for (int i = 0; i < 50; ++i) {
          auto made = WithCancel(root);
          // Every third child is cancelled by its maker, which can race with the root's cancel
          // reaching the same child.
          if (i % 3 == 0) made.second();
          kept[t].push_back(std::move(made));
        }
      });
    }
    // Runs while the makers may still be creating children. A child made before it must be reached
    // by propagation, and one made after it must start out cancelled.
    cancelRoot();
    for (auto& m : makers) m.join();
    for (auto& list : kept) {
      for (auto& [ctx, cancel] : list) {
        // Checked before the child's own cancel below, which would hide a child that the root had
        // missed.
        if (!IsCanceled(ctx)) ++uncancelled;
        cancel();
      }
    }
    EXPECT_EQ(uncancelled.load(), 0) << "round " << round;
  }
}

}  // namespace
}  // namespace state::common
