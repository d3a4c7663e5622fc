/*
 * Checks AbsTime arithmetic, the order of real clock readings, and ManualClock, whose time moves
 * only through Advance. The last test puts a second thread to sleep and uses WaitForSleepers to
 * line it up with each step of the clock.
 */
#include "common/mclock/mclock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <thread>

namespace state::common::mclock {
namespace {

using std::chrono::nanoseconds;
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

TEST(AbsTime, AddAndSub) {
  struct Case {
    int64_t t, d, sum;
  } cases[] = {
      {0, 0, 0},        {100, 25, 125},  {100, -150, -50},
      {-5, 5, 0},       {kMax, 1, kMin},  // wraps, never undefined
      {kMin, -1, kMax},
  };
  for (const auto& c : cases) {
    AbsTime t(c.t);
    EXPECT_EQ(t.Add(nanoseconds(c.d)).Nanoseconds(), c.sum) << c.t << "+" << c.d;
    // Sub must undo Add across the wrap too: kMin minus kMax gives 1.
    EXPECT_EQ(AbsTime(c.sum).Sub(t), nanoseconds(c.d)) << c.sum << "-" << c.t;
  }
  EXPECT_LT(AbsTime(1), AbsTime(2));
}

TEST(AbsTime, NowNeverGoesBackwards) {
  AbsTime prev = Now();
  for (int i = 0; i < 1000; ++i) {
    AbsTime t = Now();
    ASSERT_GE(t, prev);
    prev = t;
  }
  EXPECT_GE(System().Now(), prev);
}

TEST(ManualClock, StandsStillUntilAdvanced) {
  ManualClock clock(AbsTime(1000));
  EXPECT_EQ(clock.Now(), AbsTime(1000));
  clock.Advance(nanoseconds(500));
  EXPECT_EQ(clock.Now(), AbsTime(1500));
  clock.Sleep(nanoseconds(0));  // returns at once
  clock.Sleep(nanoseconds(-3));
}

TEST(ManualClock, SleepWakesOnlyAtItsDeadline) {
  ManualClock clock;
  std::atomic<bool> woke{false};
  std::thread sleeper([&] {
    clock.Sleep(nanoseconds(10));
    woke = true;
  });
  // Without this wait Advance(9) could run before the thread enters Sleep. Its deadline would then
  // count from 9 and fall at 19, the clock would stop at 10, and join would never return.
  clock.WaitForSleepers(1);
  clock.Advance(nanoseconds(9));
  // Still inside Sleep: the deadline has not come.
  clock.WaitForSleepers(1);
  EXPECT_FALSE(woke);
  clock.Advance(nanoseconds(1));
  sleeper.join();
  EXPECT_TRUE(woke);
}

}  // namespace
}  // namespace state::common::mclock
