// Samples, histograms, timers and resetting timers.
#include "metrics/sample.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numeric>
#include <random>

#include "metrics/histogram.h"
#include "metrics/meter.h"
#include "metrics/resetting_timer.h"
#include "metrics/test_support.h"
#include "metrics/timer.h"

namespace state::metrics {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// Returned in ascending order; tests that must prove the code sorts reverse it first.
std::vector<int64_t> OneToTen() {
  std::vector<int64_t> v(10);
  std::iota(v.begin(), v.end(), 1);
  return v;
}

TEST(SampleStatistics, EmptyListGivesZeros) {
  std::vector<int64_t> none;
  EXPECT_EQ(SampleMax(none), 0);
  EXPECT_EQ(SampleMin(none), 0);
  EXPECT_EQ(SampleSum(none), 0);
  EXPECT_EQ(SampleMean(none), 0);
  EXPECT_EQ(SampleVariance(none), 0);
  EXPECT_EQ(SampleStdDev(none), 0);
  const double ps[] = {0.5, 0.99};
  // The result has one zero per requested fraction, not an empty list.
  EXPECT_EQ(SamplePercentiles(none, ps), std::vector<double>({0, 0}));
}

TEST(SampleStatistics, Values) {
  // Unsorted and of mixed sign, so an extreme taken from either end of the list, or a sum that
  // mishandles negatives, would fail.
  std::vector<int64_t> v = {4, -2, 10, 0};
  EXPECT_EQ(SampleMax(v), 10);
  EXPECT_EQ(SampleMin(v), -2);
  EXPECT_EQ(SampleSum(v), 12);
  EXPECT_DOUBLE_EQ(SampleMean(v), 3);
  // Population variance: (1 + 25 + 49 + 9) / 4.
  EXPECT_DOUBLE_EQ(SampleVariance(v), 21);
  EXPECT_DOUBLE_EQ(SampleStdDev(v), std::sqrt(21.0));
  std::vector<int64_t> big = {std::numeric_limits<int64_t>::max(), 1};
  EXPECT_EQ(SampleSum(big), std::numeric_limits<int64_t>::min());  // wraps
}

TEST(SamplePercentiles, OneToTen) {
  // With ten values pos is 11p. 0.5 gives 5.5, halfway between 5 and 6; 0.1 gives 1.1. 0.05 gives
  // 0.55, below the first rank, and 0.99 gives 10.89, past the last, so those two yield the end
  // values.
  struct Case {
    double p, want;
  } cases[] = {
      {0.5, 5.5}, {0.05, 1}, {0.99, 10}, {0.75, 8.25}, {0.1, 1.1}, {0, 1}, {1, 10}, {-1, 1},
  };
  for (const auto& c : cases) {
    auto v = OneToTen();
    std::reverse(v.begin(), v.end());  // the list is sorted in place
    EXPECT_DOUBLE_EQ(SamplePercentiles(v, std::span<const double>(&c.p, 1))[0], c.want) << c.p;
    EXPECT_TRUE(std::is_sorted(v.begin(), v.end()));
  }
}

TEST(ExpDecayHeap, PopsInPriorityOrder) {
  uint64_t seed = std::random_device()();
  // The seed differs from run to run, so it is printed and traced; putting a failing seed in its
  // place repeats the run.
  std::printf("seed %llu\n", static_cast<unsigned long long>(seed));
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  std::mt19937_64 gen(seed);
  std::uniform_int_distribution<int> small(0, 20);  // many ties
  for (int round = 0; round < 50; ++round) {
    ExpDecayHeap h(64);
    std::vector<double> model;
    for (int i = 0; i < 64; ++i) {
      double k = small(gen);
      h.Push({k, i});
      model.push_back(k);
      // Pops about once in three pushes, so the heap is checked while it grows and not just when
      // drained. The model is a plain list searched for its minimum.
      if (gen() % 3 == 0) {
        auto lowest = std::min_element(model.begin(), model.end());
        // Compares priorities and not values, because which of several tied entries leaves first
        // is not part of what this test fixes.
        ASSERT_EQ(h.Pop().k, *lowest);
        model.erase(lowest);
      }
    }
    std::sort(model.begin(), model.end());
    // The rest must come out in ascending order, ending with an empty heap.
    for (double k : model) ASSERT_EQ(h.Pop().k, k);
    ASSERT_EQ(h.Size(), 0u);
  }
}

class ExpDecaySampleTest : public testing::Test {
 protected:
  // A clock moved by hand and a fixed seed make these tests repeatable.
  ManualClock clock_;
  LockedRandom random_{42};
};

TEST_F(ExpDecaySampleTest, KeepsAtMostTheReservoir) {
  ExpDecaySample s(kTimerReservoirSize, kTimerAlpha, clock_, random_);
  // 1100 updates exceed the reservoir of 1028 by 72, so 72 values are evicted while Count() still
  // includes them.
  for (int i = 0; i < 1100; ++i) {
    s.Update(i);
    clock_.Advance(milliseconds(1));
  }
  EXPECT_EQ(s.Count(), 1100);
  EXPECT_EQ(s.Size(), kTimerReservoirSize);
  EXPECT_EQ(s.Values().size(), static_cast<size_t>(kTimerReservoirSize));
  auto snap = s.Snapshot();
  EXPECT_EQ(snap->Count(), 1100);
  EXPECT_EQ(snap->Size(), kTimerReservoirSize);
  s.Clear();
  EXPECT_EQ(s.Count(), 0);
  EXPECT_EQ(s.Size(), 0);
  // The snapshot owns its copy, so clearing the sample leaves it whole.
  EXPECT_EQ(snap->Size(), kTimerReservoirSize);
}

TEST_F(ExpDecaySampleTest, SmallSampleStatistics) {
  ExpDecaySample s(100, kTimerAlpha, clock_, random_);
  // Ten values in a reservoir of 100 cause no eviction, so the statistics below are exact whatever
  // the random draws.
  for (int64_t v : OneToTen()) s.Update(v);
  EXPECT_EQ(s.Max(), 10);
  EXPECT_EQ(s.Min(), 1);
  EXPECT_EQ(s.Sum(), 55);
  EXPECT_DOUBLE_EQ(s.Mean(), 5.5);
  EXPECT_DOUBLE_EQ(s.Variance(), 8.25);
  EXPECT_DOUBLE_EQ(s.Percentile(0.5), 5.5);
  const double ps[] = {0.05, 0.99};
  EXPECT_EQ(s.Percentiles(ps), std::vector<double>({1, 10}));
}

TEST_F(ExpDecaySampleTest, RescalesAfterAnHourAndKeepsValues) {
  ExpDecaySample s(10, kTimerAlpha, clock_, random_);
  TimePoint start = s.Landmark();
  for (int64_t v : OneToTen()) s.Update(v);
  clock_.Advance(hours(1));
  s.Update(11);  // not after t1 yet: the landmark stays
  EXPECT_EQ(s.Landmark(), start);
  // One nanosecond past the hour makes t > t1 true, so the next update rescales.
  clock_.Advance(nanoseconds(1));
  s.Update(12);
  EXPECT_EQ(s.Landmark(), clock_.Now());
  EXPECT_EQ(s.Count(), 12);
  // The reservoir was full after ten values, so 11 and 12 each evicted one entry.
  EXPECT_EQ(s.Size(), 10);
  auto ks = s.Priorities();
  for (double k : ks) EXPECT_TRUE(std::isfinite(k) && k >= 0) << k;
  // The newest value has a fresh priority of 1/u >= 1; the hour-old ones
  // were scaled down by e^-54.
  EXPECT_GE(*std::max_element(ks.begin(), ks.end()), 1.0);
}

// After a long idle spell the priority of a new value must not overflow: an
// infinite priority would turn into NaN at the rescale and break the heap.
TEST_F(ExpDecaySampleTest, LongIdleSpellKeepsPrioritiesFinite) {
  ExpDecaySample s(4, kTimerAlpha, clock_, random_);
  for (int64_t v : {1, 2, 3, 4}) s.Update(v);
  // 20 hours are 72000 seconds, which makes the exponent 1080; a double overflows from about
  // e^709.
  clock_.Advance(hours(20));
  for (int64_t v : {5, 6, 7, 8}) s.Update(v);
  for (double k : s.Priorities()) EXPECT_TRUE(std::isfinite(k)) << k;
  auto values = s.Values();
  std::sort(values.begin(), values.end());
  // The rescale multiplies the old priorities by e^-1080, which underflows to 0. Each later update
  // then evicts one of those zeros before any new value, so the four new values are what remains.
  EXPECT_EQ(values, std::vector<int64_t>({5, 6, 7, 8}));
}

TEST(NewTimer, CountsAllUpdatesButHoldsTheReservoir) {
  std::shared_ptr<Timer> t;
  {
    // The guard spans just the creation; the updates below run after it is gone and must still be
    // counted.
    metricstest::ScopedEnabled on(true);
    t = NewTimer();
  }
  for (int i = 0; i < 1100; ++i) t->Update(nanoseconds(i));
  EXPECT_EQ(t->Count(), 1100);
  auto* st = dynamic_cast<StandardTimer*>(t.get());
  // Shows that the factory gave the real timer and not a no-op one.
  ASSERT_NE(st, nullptr);
  auto snap = t->Snapshot();
  EXPECT_EQ(snap->Count(), 1100);
  t->Stop();
}

class TimerTest : public testing::Test {
 protected:
  // Each test gets its own arbiter, so its Size() reflects the meters made by that test alone.
  TimerTest() : arbiter_(std::make_unique<ManualTicker>()) {}
  // The sample, meter and timer share one clock, so advancing it moves them together. The sample
  // keeps references to the fixture's clock and random source, so the timer must not be used after
  // the fixture is gone.
  std::shared_ptr<StandardTimer> Make() {
    auto sample =
        std::make_shared<ExpDecaySample>(kTimerReservoirSize, kTimerAlpha, clock_, random_);
    return std::make_shared<StandardTimer>(std::make_shared<StandardHistogram>(sample),
                                           NewStandardMeter(arbiter_, clock_), clock_);
  }
  ManualClock clock_;
  LockedRandom random_{7};
  MeterArbiter arbiter_;
};

TEST_F(TimerTest, UpdateTimeAndUpdateSince) {
  auto t = Make();
  // Records 15 ms without moving the clock, so it adds to the sum but not to the meter's age.
  t->Update(milliseconds(15));
  TimePoint start = clock_.Now();
  clock_.Advance(milliseconds(5));
  t->UpdateSince(start);
  // The function itself advances the clock, so Time measures exactly 10 ms. The three durations
  // are then 15, 5 and 10 ms: 30 ms in all, with a mean and median of 10 ms, or 1e7 ns.
  t->Time([&] { clock_.Advance(milliseconds(10)); });
  EXPECT_EQ(t->Count(), 3);
  EXPECT_EQ(t->Min(), 5000000);
  EXPECT_EQ(t->Max(), 15000000);
  EXPECT_EQ(t->Sum(), 30000000);
  EXPECT_DOUBLE_EQ(t->Mean(), 1e7);
  EXPECT_DOUBLE_EQ(t->Percentile(0.5), 1e7);
  // Three marks in 15 ms of the meter's life.
  EXPECT_DOUBLE_EQ(t->RateMean(), 200);
  auto snap = t->Snapshot();
  // Recorded after the snapshot, which must still show three updates and a minimum of 5 ms.
  t->Update(milliseconds(1));
  EXPECT_EQ(snap->Count(), 3);
  EXPECT_EQ(snap->Min(), 5000000);
  EXPECT_DOUBLE_EQ(snap->RateMean(), 200);
}

TEST_F(TimerTest, StopFreezesTheRatesButNotTheHistogram) {
  auto t = Make();
  t->Update(milliseconds(1));
  t->Stop();
  // Stopping takes the meter off the arbiter's list.
  EXPECT_EQ(arbiter_.Size(), 0u);
  t->Update(milliseconds(2));
  EXPECT_EQ(t->Count(), 2);
  EXPECT_EQ(t->Snapshot()->Count(), 2);
  // Moves time on so that a meter still running would report a finite rate, which tells it apart
  // from the frozen one.
  clock_.Advance(seconds(1));
  t->Update(milliseconds(3));
  EXPECT_TRUE(std::isinf(t->RateMean()));  // frozen at 1 mark after 0 s
}

TEST(ResettingTimer, PercentilesOfOneToTen) {
  // With ten values, 75 gives floor(8.0) = 8, lowered to index 7, the value 8. 10 gives floor(1.5)
  // = 1, lowered to index 0. -100 becomes 0 and gives index 0 with nothing to lower.
  struct Case {
    double pct;
    int64_t want;
  } cases[] = {
      {50, 5}, {95, 10}, {99, 10}, {-10, 10}, {100, 10}, {0, 1}, {-100, 1}, {75, 8}, {10, 1},
  };
  for (const auto& c : cases) {
    auto v = OneToTen();
    std::reverse(v.begin(), v.end());
    ResettingTimerSnapshot s(v);
    EXPECT_EQ(s.Percentiles(std::span<const double>(&c.pct, 1))[0], c.want) << c.pct;
  }
  ResettingTimerSnapshot s(OneToTen());
  // Asks for the mean with no percentile query before it, so Mean has to trigger the calculation
  // itself.
  EXPECT_DOUBLE_EQ(s.Mean(), 5.5);
}

TEST(ResettingTimer, OneValueAndNoValue) {
  const double pcts[] = {0, 50, 99, -50, 100};
  ResettingTimerSnapshot one(std::vector<int64_t>{42});
  EXPECT_EQ(one.Percentiles(pcts), std::vector<int64_t>(5, 42));
  EXPECT_DOUBLE_EQ(one.Mean(), 42);
  ResettingTimerSnapshot none(std::vector<int64_t>{});
  // The mean is asked for first, so the percentile query that follows must still size its zeros to
  // the five percentages after an earlier calculation with none.
  EXPECT_DOUBLE_EQ(none.Mean(), 0);
  EXPECT_EQ(none.Percentiles(pcts), std::vector<int64_t>(5, 0));
}

TEST(ResettingTimer, OutOfRangePercentagesStayInsideTheList) {
  const double pcts[] = {150, -150, std::nan("")};
  ResettingTimerSnapshot s(OneToTen());
  // 150 gives floor(15.5) = 15, lowered to 14 and clamped to the last index. -150 becomes -50 and
  // gives a negative index, raised to 0. NaN fails the >= 0 test and also ends at index 0.
  EXPECT_EQ(s.Percentiles(pcts), std::vector<int64_t>({10, 1, 1}));
}

TEST(ResettingTimer, SnapshotHandsTheDurationsOver) {
  ManualClock clock;
  StandardResettingTimer t(clock);
  for (int64_t v : OneToTen()) t.Update(milliseconds(v));
  TimePoint start = clock.Now();
  clock.Advance(milliseconds(11));
  t.UpdateSince(start);
  // The list now holds 1 to 12 ms: ten through Update, one through UpdateSince and one through
  // Time.
  t.Time([&] { clock.Advance(milliseconds(12)); });
  EXPECT_EQ(t.Values().size(), 12u);
  auto first = t.Snapshot();
  EXPECT_TRUE(t.Values().empty());
  auto values = first->Values();
  ASSERT_EQ(values.size(), 12u);
  // The last duration recorded, 12 ms, in nanoseconds.
  EXPECT_EQ(values.back(), 12000000);
  const double p50[] = {50};
  // With twelve values, floor(6.5) = 6 is lowered to index 5, the sixth value, 6 ms.
  EXPECT_EQ(first->Percentiles(p50), std::vector<int64_t>({6000000}));
  auto second = t.Snapshot();
  // The first snapshot took all the durations, so none may appear again in the second.
  EXPECT_TRUE(second->Values().empty());
  EXPECT_EQ(second->Percentiles(p50), std::vector<int64_t>({0}));
  EXPECT_DOUBLE_EQ(second->Mean(), 0);
}

}  // namespace
}  // namespace state::metrics
