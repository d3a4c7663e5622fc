// Concurrent marks, updates, snapshots, ticks and page requests; run under
// ThreadSanitizer to catch races, and checked for lost updates.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "metrics/counter.h"
#include "metrics/histogram.h"
#include "metrics/meter.h"
#include "metrics/pages.h"
#include "metrics/registry.h"
#include "metrics/resetting_timer.h"
#include "metrics/sample.h"
#include "metrics/timer.h"

namespace state::metrics {
namespace {

using std::chrono::nanoseconds;

// Runs four writers against two readers on one set of metrics, then checks the totals. The writers
// update every metric and now and then render the whole registry, while the readers tick the
// meters and take snapshots until told to stop. Counter, meter and timer must each end at 4 * 2000
// = 8000. The resetting timer's total is not checked here, because snapshots take its durations
// away; the second test adds up those snapshots instead.
TEST(Concurrency, NothingIsLost) {
  constexpr int kThreads = 4, kRounds = 2000;
  MeterArbiter arbiter(std::make_unique<ManualTicker>());
  StandardRegistry r;
  auto counter = std::make_shared<StandardCounter>();
  auto meter = NewStandardMeter(arbiter);
  auto timer = std::make_shared<StandardTimer>(
      std::make_shared<StandardHistogram>(
          std::make_shared<ExpDecaySample>(kTimerReservoirSize, kTimerAlpha)),
      NewStandardMeter(arbiter));
  auto resetting = std::make_shared<StandardResettingTimer>();
  r.Register("c", counter);
  r.Register("m", meter);
  r.Register("t", timer);
  r.Register("rt", resetting);

  std::atomic<bool> done{false};
  std::vector<std::thread> readers;
  readers.emplace_back([&] {
    while (!done.load()) arbiter.TickMeters();
  });
  readers.emplace_back([&] {
    while (!done.load()) {
      // The resetting timer takes percentages, here 50; the plain timer below takes fractions,
      // here 0.5.
      r.Get("rt").As<ResettingTimer>()->Snapshot()->Percentiles(std::vector<double>{50});
      r.GetAll();
      timer->Snapshot()->Percentiles(std::vector<double>{0.5, 0.99});
      meter->Snapshot();
      resetting->Values();
    }
  });
  std::vector<std::thread> writers;
  for (int i = 0; i < kThreads; ++i) {
    writers.emplace_back([&] {
      for (int j = 0; j < kRounds; ++j) {
        counter->Inc(1);
        meter->Mark(1);
        timer->Update(nanoseconds(j));
        resetting->Update(nanoseconds(j));
        // True at j = 0, 500, 1000 and 1500, so each writer asks for four pages in the middle of
        // its updates.
        if (j % 500 == 0) Handler(r);
      }
    });
  }
  // Writers are joined before done is set, which keeps the readers running for the whole of the
  // writing.
  for (auto& t : writers) t.join();
  done = true;
  for (auto& t : readers) t.join();

  constexpr int64_t kTotal = int64_t{kThreads} * kRounds;
  EXPECT_EQ(counter->Count(), kTotal);
  EXPECT_EQ(meter->Count(), kTotal);
  EXPECT_EQ(timer->Count(), kTotal);
  EXPECT_EQ(timer->Snapshot()->Count(), kTotal);
}

// Every duration goes into exactly one snapshot, however snapshots and
// updates interleave.
TEST(Concurrency, ResettingTimerHandsEveryDurationOverOnce) {
  constexpr int kThreads = 4, kRounds = 5000;
  StandardResettingTimer t;
  std::atomic<bool> done{false};
  // A plain integer is enough: only the reader touches it while running, and the join orders its
  // writes before the main thread's.
  int64_t seen = 0;
  std::thread reader([&] {
    while (!done.load()) seen += static_cast<int64_t>(t.Snapshot()->Values().size());
  });
  std::vector<std::thread> writers;
  for (int i = 0; i < kThreads; ++i) {
    writers.emplace_back([&] {
      for (int j = 0; j < kRounds; ++j) t.Update(nanoseconds(1));
    });
  }
  for (auto& w : writers) w.join();
  done = true;
  reader.join();
  // Collects the durations that arrived after the reader's last snapshot; without it the sum could
  // fall short of 20000.
  seen += static_cast<int64_t>(t.Snapshot()->Values().size());
  EXPECT_EQ(seen, int64_t{kThreads} * kRounds);
}

}  // namespace
}  // namespace state::metrics
