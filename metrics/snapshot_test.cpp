// Misuse of snapshots and of the statistics-less timers, and the no-op
// variants handed out while metrics are off.
#include <gtest/gtest.h>

#include <functional>

#include "common/errors/panic.h"
#include "metrics/counter.h"
#include "metrics/ewma.h"
#include "metrics/gauge.h"
#include "metrics/histogram.h"
#include "metrics/meter.h"
#include "metrics/registry.h"
#include "metrics/resetting_timer.h"
#include "metrics/sample.h"
#include "metrics/test_support.h"
#include "metrics/timer.h"

namespace state::metrics {
namespace {

using common::errors::Panic;
using std::chrono::nanoseconds;

// Runs every call in the table and expects a Panic from each one. The catch names Panic alone, so
// an exception of another type leaves the loop and fails the test through gtest.
TEST(Snapshot, MisuseThrowsPanicWithItsText) {
  auto counter = std::make_shared<CounterSnapshot>(1);
  auto gauge = std::make_shared<GaugeSnapshot>(1);
  auto ewma = std::make_shared<EWMASnapshot>(1);
  auto meter = std::make_shared<MeterSnapshot>(MeterValues{});
  auto sample = std::make_shared<SampleSnapshot>(0, std::vector<int64_t>{});
  auto histogram = std::make_shared<HistogramSnapshot>(sample);
  // Built on the same histogram and meter the other cases use. The timer must panic with its own
  // text: a message naming HistogramSnapshot or MeterSnapshot would show that the call had been
  // passed on.
  auto timer = std::make_shared<TimerSnapshot>(histogram, meter);
  auto resetting = std::make_shared<ResettingTimerSnapshot>(std::vector<int64_t>{});
  // Not a snapshot: this is the live timer, whose statistics calls panic. The no-op resetting
  // timer is held to the same rule by the last two cases.
  StandardResettingTimer live;
  const double p[] = {50};
  // The lambdas capture the locals above by reference, so the table must not outlive this test
  // body.
  struct Case {
    std::function<void()> call;
    const char* text;
  } cases[] = {
      {[&] { counter->Clear(); }, "Clear called on a CounterSnapshot"},
      {[&] { counter->Dec(1); }, "Dec called on a CounterSnapshot"},
      {[&] { counter->Inc(1); }, "Inc called on a CounterSnapshot"},
      {[&] { gauge->Update(1); }, "Update called on a GaugeSnapshot"},
      {[&] { gauge->Dec(1); }, "Dec called on a GaugeSnapshot"},
      {[&] { gauge->Inc(1); }, "Inc called on a GaugeSnapshot"},
      {[&] { ewma->Tick(); }, "Tick called on an EWMASnapshot"},
      {[&] { ewma->Update(1); }, "Update called on an EWMASnapshot"},
      {[&] { meter->Mark(1); }, "Mark called on a MeterSnapshot"},
      {[&] { sample->Clear(); }, "Clear called on a SampleSnapshot"},
      {[&] { sample->Update(1); }, "Update called on a SampleSnapshot"},
      {[&] { histogram->Clear(); }, "Clear called on a HistogramSnapshot"},
      {[&] { histogram->Update(1); }, "Update called on a HistogramSnapshot"},
      {[&] { timer->Time([] {}); }, "Time called on a TimerSnapshot"},
      {[&] { timer->Update(nanoseconds(1)); }, "Update called on a TimerSnapshot"},
      {[&] { timer->UpdateSince(TimePoint()); }, "UpdateSince called on a TimerSnapshot"},
      {[&] { resetting->Time([] {}); }, "Time called on a ResettingTimerSnapshot"},
      {[&] { resetting->Update(nanoseconds(1)); }, "Update called on a ResettingTimerSnapshot"},
      {[&] { resetting->UpdateSince(TimePoint()); },
       "UpdateSince called on a ResettingTimerSnapshot"},
      {[&] { live.Percentiles(p); }, "Percentiles called on a StandardResettingTimer"},
      {[&] { live.Mean(); }, "Mean called on a StandardResettingTimer"},
      {[&] { NilResettingTimer::Instance()->Percentiles(p); },
       "Percentiles called on a NilResettingTimer"},
      {[&] { NilResettingTimer::Instance()->Mean(); }, "Mean called on a NilResettingTimer"},
  };
  for (const auto& c : cases) {
    try {
      c.call();
      // Reached when the call returns normally. The failure is recorded without ending the test,
      // so the remaining cases still run.
      ADD_FAILURE() << "no panic: " << c.text;
    } catch (const Panic& e) {
      // Compares the characters; EXPECT_EQ on two const char* would compare the addresses.
      EXPECT_STREQ(e.what(), c.text);
    }
  }
}

// EXPECT_EQ on shared pointers compares addresses, so these checks ask for the very same object,
// not for an equal copy.
TEST(Snapshot, SnapshotOfASnapshotIsItself) {
  // Given out of order on purpose: the middle element is 1 while the median is 2, so a query that
  // skipped the sort could not pass as the median.
  auto sample = std::make_shared<SampleSnapshot>(3, std::vector<int64_t>{3, 1, 2});
  EXPECT_EQ(sample->Snapshot(), sample);
  // A percentile query sorts the snapshot's own list.
  EXPECT_DOUBLE_EQ(sample->Percentile(0.5), 2);
  // Must come after the percentile query. The list went in as 3, 1, 2, so reading it back
  // ascending shows that the query reordered it in place.
  EXPECT_EQ(sample->Values(), std::vector<int64_t>({1, 2, 3}));
  auto histogram = std::make_shared<HistogramSnapshot>(sample);
  EXPECT_EQ(histogram->Snapshot(), histogram);
  // The histogram hands back the sample it was built on, so sorting through one is visible through
  // the other.
  EXPECT_EQ(histogram->Sample(), sample);
  auto resetting = std::make_shared<ResettingTimerSnapshot>(std::vector<int64_t>{1});
  EXPECT_EQ(resetting->Snapshot(), resetting);
}

TEST(NoOp, ConstructorsWithMetricsOff) {
  // The guard has to be a named local: a temporary would be destroyed at the end of its own
  // statement and switch metrics back at once.
  metricstest::ScopedEnabled off(false);
  EXPECT_EQ(NewCounter(), NilCounter::Instance());
  EXPECT_EQ(NewGauge(), NilGauge::Instance());
  EXPECT_EQ(NewMeter(), NilMeter::Instance());
  EXPECT_EQ(NewExpDecaySample(kTimerReservoirSize, kTimerAlpha), NilSample::Instance());
  // The sample passed in is a real one, so the no-op result comes from the switch and not from the
  // argument.
  EXPECT_EQ(NewHistogram(std::make_shared<SampleSnapshot>(0, std::vector<int64_t>{})),
            NilHistogram::Instance());
  EXPECT_EQ(NewTimer(), NilTimer::Instance());
  EXPECT_EQ(NewResettingTimer(), NilResettingTimer::Instance());
  // A forced meter is live whatever the switch says.
  auto forced = NewMeterForced();
  // The cast gives null for any other meter type, so this proves the concrete class and not merely
  // that the no-op was avoided.
  EXPECT_NE(dynamic_cast<StandardMeter*>(forced.get()), nullptr);
  forced->Stop();
}

// The instances are shared by the whole process, so a value kept by one caller would show up for
// the others. Each part therefore writes 5 and expects to read back 0 or an empty list.
TEST(NoOp, ReadZeroIgnoreUpdatesAndSnapshotToThemselves) {
  const double ps[] = {0.5, 0.9, 0.99};
  auto c = NilCounter::Instance();
  c->Inc(5);
  EXPECT_EQ(c->Count(), 0);
  EXPECT_EQ(c->Snapshot(), c);
  auto g = NilGauge::Instance();
  g->Update(5);
  EXPECT_EQ(g->Value(), 0);
  EXPECT_EQ(g->Snapshot(), g);
  auto m = NilMeter::Instance();
  m->Mark(5);
  EXPECT_EQ(m->Count(), 0);
  EXPECT_EQ(m->Rate1(), 0);
  EXPECT_EQ(m->Snapshot(), m);
  auto s = NilSample::Instance();
  s->Update(5);
  EXPECT_EQ(s->Size(), 0);
  EXPECT_TRUE(s->Values().empty());
  // One zero for each requested percentile, not an empty vector, so callers can index the result
  // by the position of their request.
  EXPECT_EQ(s->Percentiles(ps), std::vector<double>(3, 0.0));
  auto h = NilHistogram::Instance();
  h->Update(5);
  EXPECT_EQ(h->Count(), 0);
  EXPECT_EQ(h->Sample(), NilSample::Instance());
  EXPECT_EQ(h->Percentiles(ps), std::vector<double>(3, 0.0));
  auto t = NilTimer::Instance();
  t->Update(nanoseconds(5));
  EXPECT_EQ(t->Count(), 0);
  EXPECT_EQ(t->Percentiles(ps), std::vector<double>(3, 0.0));
  EXPECT_EQ(t->Snapshot(), t);
  auto r = NilResettingTimer::Instance();
  r->Update(nanoseconds(5));
  EXPECT_TRUE(r->Values().empty());
  auto rs = r->Snapshot();
  // Differs from the counter, gauge, meter and timer above: Mean panics on the no-op resetting
  // timer, so its snapshot has to be a separate object that can answer 0.
  EXPECT_NE(rs, r);
  EXPECT_TRUE(rs->Values().empty());
  EXPECT_DOUBLE_EQ(rs->Mean(), 0);
}

// Code timed with Time must still run while metrics are off.
TEST(NoOp, TimeRunsTheFunction) {
  int runs = 0;
  NilTimer::Instance()->Time([&] { ++runs; });
  NilResettingTimer::Instance()->Time([&] { ++runs; });
  // One run from each timer; a timer that dropped or repeated its function would change the sum.
  EXPECT_EQ(runs, 2);
}

// With metrics off the name is still registered, bound to the shared no-op meter, so a lookup
// finds an entry that reads 0.
TEST(NoOp, RegisteredMeterWithMetricsOff) {
  metricstest::ScopedEnabled off(false);
  auto m = NewRegisteredMeter("chain/reorg/add");
  EXPECT_EQ(m, NilMeter::Instance());
  auto got = DefaultRegistry().Get("chain/reorg/add").As<Meter>();
  EXPECT_EQ(got, m);
  EXPECT_EQ(got->Rate1(), 0);
  // The default registry outlives the test, so the name is taken out again for tests that run
  // later in the same process.
  DefaultRegistry().Unregister("chain/reorg/add");
}

}  // namespace
}  // namespace state::metrics
