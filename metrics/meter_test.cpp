// Counters, gauges, moving averages, meters and the arbiter, with time and
// ticks stepped by hand.
#include "metrics/meter.h"

#include <gtest/gtest.h>

#include "metrics/counter.h"
#include "metrics/gauge.h"

namespace state::metrics {
namespace {

using std::chrono::seconds;

// An idle tick multiplies the one-minute rate by 1 - EWMAAlpha1(); the Factors test ties this
// literal to that expression.
constexpr double kIdleDecay1 = 0.9200444146293233;

TEST(Counter, UpdatesAndSnapshot) {
  StandardCounter c;
  c.Inc(7);
  c.Dec(2);
  EXPECT_EQ(c.Count(), 5);
  auto snap = c.Snapshot();
  c.Inc(5);
  // The snapshot keeps 7 - 2 = 5 although the live counter has moved on to 10.
  EXPECT_EQ(snap->Count(), 5);
  EXPECT_EQ(c.Count(), 10);
  // This compares pointers: a snapshot hands back itself instead of a copy.
  EXPECT_EQ(snap->Snapshot(), snap);
  c.Clear();
  EXPECT_EQ(c.Count(), 0);
}

TEST(Gauge, UpdatesAndSnapshot) {
  StandardGauge g;
  g.Update(40);
  g.Inc(3);
  g.Dec(1);
  auto snap = g.Snapshot();
  g.Update(-9);
  EXPECT_EQ(snap->Value(), 42);
  EXPECT_EQ(g.Value(), -9);
}

TEST(EWMA, Factors) {
  EXPECT_DOUBLE_EQ(EWMAAlpha1(), 0.07995558537067671);
  EXPECT_DOUBLE_EQ(EWMAAlpha5(), 0.01652854617838251);
  EXPECT_DOUBLE_EQ(EWMAAlpha15(), 0.005540151995103271);
  EXPECT_DOUBLE_EQ(1 - EWMAAlpha1(), kIdleDecay1);
}

TEST(EWMA, FirstTickUnsmoothedThenDecays) {
  StandardEWMA e(EWMAAlpha1());
  e.Update(300);
  e.Update(200);
  EXPECT_EQ(e.Rate(), 0);  // nothing until a tick
  e.Tick();
  // 300 + 200 = 500 events over a five-second tick make 100 per second, and the first tick takes
  // that value without smoothing.
  EXPECT_DOUBLE_EQ(e.Rate(), 100);
  e.Tick();
  EXPECT_DOUBLE_EQ(e.Rate(), 100 * kIdleDecay1);
  auto snap = e.Snapshot();
  e.Tick();
  EXPECT_DOUBLE_EQ(snap->Rate(), 100 * kIdleDecay1);
}

class MeterTest : public testing::Test {
 protected:
  MeterTest() : arbiter_(MakeTicker()) {}
  std::unique_ptr<Ticker> MakeTicker() {
    auto t = std::make_unique<ManualTicker>();
    // The raw pointer is taken before ownership passes to the arbiter, so tests can fire a ticker
    // they do not own.
    ticker_ = t.get();
    return t;
  }

  ManualClock clock_;
  // Must stay declared before arbiter_. MakeTicker runs inside arbiter_'s initializer and stores
  // the pointer here; in the other order, the nullptr initializer would run afterwards and wipe
  // it.
  ManualTicker* ticker_ = nullptr;
  MeterArbiter arbiter_;
};

TEST_F(MeterTest, FiveHundredEventsGiveOneHundredPerSecondThenDecay) {
  auto m = NewStandardMeter(arbiter_, clock_);
  EXPECT_TRUE(ticker_->Started());
  m->Mark(500);
  EXPECT_EQ(m->Count(), 500);
  EXPECT_EQ(m->Rate1(), 0);  // moving rates change only at a tick
  clock_.Advance(seconds(5));
  ticker_->Fire();
  EXPECT_DOUBLE_EQ(m->Rate1(), 100);
  EXPECT_DOUBLE_EQ(m->Rate5(), 100);
  EXPECT_DOUBLE_EQ(m->Rate15(), 100);
  double r1 = 100, r5 = 100, r15 = 100;
  // Twelve ticks of five seconds span one minute, so the one-minute rate falls from 100 to about
  // 36.8. The tolerance is relative, because both sides gather rounding errors at each step.
  for (int i = 0; i < 12; ++i) {
    clock_.Advance(seconds(5));
    ticker_->Fire();
    r1 *= kIdleDecay1;
    r5 *= 1 - EWMAAlpha5();
    r15 *= 1 - EWMAAlpha15();
    EXPECT_NEAR(m->Rate1(), r1, 1e-9 * r1) << i;
    EXPECT_NEAR(m->Rate5(), r5, 1e-9 * r5) << i;
    EXPECT_NEAR(m->Rate15(), r15, 1e-9 * r15) << i;
  }
}

TEST_F(MeterTest, FirstTickBeforeAnyMarkStartsAtZeroAndSmooths) {
  auto m = NewStandardMeter(arbiter_, clock_);
  // This empty tick uses up the unsmoothed start. The next tick therefore weighs its 100 per
  // second by alpha and moves the one-minute rate from 0 to only about 8.
  ticker_->Fire();
  EXPECT_EQ(m->Rate1(), 0);
  m->Mark(500);
  ticker_->Fire();
  EXPECT_DOUBLE_EQ(m->Rate1(), 100 * EWMAAlpha1());
  EXPECT_DOUBLE_EQ(m->Rate15(), 100 * EWMAAlpha15());
}

TEST_F(MeterTest, MeanRateUsesTimeOfLastMarkOrTick) {
  auto m = NewStandardMeter(arbiter_, clock_);
  clock_.Advance(seconds(10));
  m->Mark(10);
  EXPECT_DOUBLE_EQ(m->RateMean(), 1);
  clock_.Advance(seconds(10));
  EXPECT_DOUBLE_EQ(m->RateMean(), 1);  // unchanged until a mark or a tick
  ticker_->Fire();
  // The tick brings the time up to 20 seconds: 10 / 20 = 0.5. The mark of -4 below then gives 6 /
  // 20 = 0.3.
  EXPECT_DOUBLE_EQ(m->RateMean(), 0.5);
  m->Mark(-4);  // a negative mark lowers the count
  EXPECT_EQ(m->Count(), 6);
  EXPECT_DOUBLE_EQ(m->RateMean(), 0.3);
}

TEST_F(MeterTest, SnapshotIsFrozen) {
  auto m = NewStandardMeter(arbiter_, clock_);
  clock_.Advance(seconds(1));
  m->Mark(3);
  auto s = m->Snapshot();
  m->Mark(3);
  EXPECT_EQ(s->Count(), 3);
  EXPECT_DOUBLE_EQ(s->RateMean(), 3);
  EXPECT_EQ(s->Snapshot(), s);
  s->Stop();  // does nothing
}

TEST_F(MeterTest, StoppedMeterIsFrozenAndLeavesTheTickedSetOnce) {
  auto m = NewStandardMeter(arbiter_, clock_);
  auto other = NewStandardMeter(arbiter_, clock_);
  EXPECT_EQ(arbiter_.Size(), 2u);
  m->Mark(500);
  ticker_->Fire();
  m->Stop();
  EXPECT_EQ(arbiter_.Size(), 1u);
  // A second Stop must not take the other meter out of the set, so the size stays 1.
  m->Stop();
  EXPECT_EQ(arbiter_.Size(), 1u);
  double rate = m->Rate1(), mean = m->RateMean();
  // Neither this mark nor the tick below may reach the stopped meter: the count stays 500 and both
  // rates keep the values saved above.
  m->Mark(100);
  clock_.Advance(seconds(5));
  ticker_->Fire();
  EXPECT_EQ(m->Count(), 500);
  EXPECT_EQ(m->Rate1(), rate);
  EXPECT_EQ(m->RateMean(), mean);
  EXPECT_EQ(m->Snapshot()->Count(), 500);
}

TEST_F(MeterTest, ArbiterStartsItsTickerWithTheFirstMeter) {
  EXPECT_FALSE(arbiter_.Started());
  EXPECT_FALSE(ticker_->Started());
  auto m = NewStandardMeter(arbiter_, clock_);
  EXPECT_TRUE(arbiter_.Started());
  EXPECT_TRUE(ticker_->Started());
}

}  // namespace
}  // namespace state::metrics
