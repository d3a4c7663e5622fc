// Prints the Prometheus page of a registry whose names hold characters a
// scraper does not accept, for the check that parses the page with a
// scraper's own text parser (prometheus_page_test.py).
#include <chrono>
#include <cstdio>
#include <memory>

#include "metrics/clock.h"
#include "metrics/counter.h"
#include "metrics/gauge.h"
#include "metrics/histogram.h"
#include "metrics/meter.h"
#include "metrics/pages.h"
#include "metrics/random.h"
#include "metrics/registry.h"
#include "metrics/resetting_timer.h"
#include "metrics/sample.h"
#include "metrics/timer.h"

using namespace state::metrics;

int main() {
  ManualClock clock;
  LockedRandom random{7};
  MeterArbiter arbiter(std::make_unique<ManualTicker>());
  StandardRegistry r;
  auto counter = std::make_shared<StandardCounter>();
  counter->Inc(3);
  r.Register("a.b", counter);
  auto gauge = std::make_shared<StandardGauge>();
  gauge->Update(4);
  r.Register("c-d", gauge);
  auto timer = std::make_shared<StandardTimer>(
      std::make_shared<StandardHistogram>(
          std::make_shared<ExpDecaySample>(kTimerReservoirSize, kTimerAlpha, clock, random)),
      NewStandardMeter(arbiter, clock), clock);
  timer->Update(std::chrono::milliseconds(5));
  r.Register("1x", timer);
  auto resetting = std::make_shared<StandardResettingTimer>(clock);
  resetting->Update(std::chrono::milliseconds(2));
  r.Register("e f", resetting);
  auto plain = std::make_shared<StandardGauge>();
  plain->Update(6);
  r.Register("chain/head:block_2", plain);
  Page page = Handler(r);
  std::fwrite(page.body.data(), 1, page.body.size(), stdout);
  return page.status == 200 ? 0 : 1;
}
