#include "common/mclock/timer.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "testutil/watchdog.h"

namespace state::common::mclock {
namespace {

using std::chrono::milliseconds;
using testutil::Watchdog;

// The clocks are never destroyed (a timer thread may still be on its way out
// of Sleep when a test ends); they stay reachable, so they are no leak.
ManualClock& NewClock() {
  static auto* kept = new std::vector<std::unique_ptr<ManualClock>>();
  kept->push_back(std::make_unique<ManualClock>(AbsTime(1000)));
  return *kept->back();
}

TEST(Ticker, FiresOncePerPeriodStepped) {
  Watchdog dog("ticker on a manual clock");
  ManualClock& clock = NewClock();
  Ticker tick(clock, milliseconds(10));
  AbsTime at;
  for (int k = 1; k <= 5; ++k) {
    clock.WaitForSleepers(1);
    clock.Advance(milliseconds(4));  // part of a period: nothing yet
    EXPECT_EQ(tick.C().TryRecv(&at), chan::Status::kNotReady) << k;
    clock.Advance(milliseconds(6));
    std::optional<AbsTime> got = tick.C().Recv();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, AbsTime(1000).Add(milliseconds(10 * k)));
    // Back asleep before the next period: exactly one tick was delivered.
    clock.WaitForSleepers(1);
    EXPECT_EQ(tick.C().TryRecv(&at), chan::Status::kNotReady) << k;
  }
  tick.Stop();
  clock.Advance(milliseconds(10));
  EXPECT_EQ(tick.C().TryRecv(&at), chan::Status::kNotReady);
}

// A timer fires once at its deadline unless stopped first; Stop reports
// whether it was the one that prevented the firing.
TEST(Timer, FiresOnceUnlessStopped) {
  Watchdog dog("timer on a manual clock");
  for (bool stopFirst : {false, true}) {
    ManualClock& clock = NewClock();
    Timer timer(clock, milliseconds(30));
    AbsTime at;
    clock.WaitForSleepers(1);
    clock.Advance(milliseconds(29));
    EXPECT_EQ(timer.C().TryRecv(&at), chan::Status::kNotReady);
    if (stopFirst) {
      EXPECT_TRUE(timer.Stop());
    }
    clock.Advance(milliseconds(1));
    if (!stopFirst) {
      EXPECT_EQ(timer.C().Recv(), AbsTime(1000).Add(milliseconds(30)));
    }
    EXPECT_FALSE(timer.Stop()) << stopFirst;  // fired, or stopped already
    clock.Advance(milliseconds(100));
    clock.WaitForSleepers(0);
    EXPECT_EQ(timer.C().TryRecv(&at), chan::Status::kNotReady) << stopFirst;
  }
}

}  // namespace
}  // namespace state::common::mclock
