/*
 * Turns a completed block's figures and clock marks into registry metrics and trace spans. One set
 * of metrics is built on first use and shared by later reports. Phase names, timers and marks are
 * tied together by index, so their orders must agree.
 */
#include "cmd/state/stateless/replay_metrics.h"

#include <fmt/format.h>

#include <memory>

#include "internal/debug/tracer.h"
#include "metrics/counter.h"
#include "metrics/gauge.h"
#include "metrics/histogram.h"
#include "metrics/registry.h"
#include "metrics/sample.h"
#include "metrics/timer.h"

namespace state::cmd::state::stateless {

namespace {

struct Metrics {
  std::shared_ptr<metrics::Counter> blocks, transactions, gas;
  std::shared_ptr<metrics::Gauge> head;
  std::shared_ptr<metrics::Histogram> witnessBytes;
  std::array<std::shared_ptr<metrics::Timer>, kPhases> phases;

  Metrics() {
    blocks = metrics::NewRegisteredCounter("replay/blocks");
    transactions = metrics::NewRegisteredCounter("replay/transactions");
    gas = metrics::NewRegisteredCounter("replay/gas");
    head = metrics::NewRegisteredGauge("replay/head/block");
    // The reservoir of the other histograms of the system: recent blocks
    // weigh more.
    witnessBytes = metrics::NewHistogram(metrics::NewExpDecaySample(1028, 0.015));
    (void)metrics::DefaultRegistry().Register("replay/witness/bytes", witnessBytes);
    for (size_t i = 0; i < kPhases; ++i) {
      phases[i] = metrics::NewRegisteredTimer(fmt::format("replay/{}", kPhaseNames[i]));
    }
  }
};

// Updated from the replay's thread and read by the server's until exit, so
// never destroyed.
const Metrics& All() {
  // A local static is initialised once even when threads race here, so the names are registered a
  // single time.
  static const Metrics* m = new Metrics();
  return *m;
}

std::chrono::steady_clock::time_point Steady(common::mclock::AbsTime t) {
  // The monotonic clock's readings are steady_clock's.
  return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(t.Nanoseconds()));
}

}  // namespace

// Building the set here registers the metrics ahead of the first report instead of during it.
void Init() { All(); }

void Report(const BlockReport& b) {
  const Metrics& m = All();
  m.blocks->Inc(1);
  m.transactions->Inc(static_cast<int64_t>(b.transactions));
  m.gas->Inc(static_cast<int64_t>(b.gas));
  m.head->Update(static_cast<int64_t>(b.number));
  // A block without a witness adds no sample, which keeps it from counting as zero bytes.
  if (b.witnessBytes) m.witnessBytes->Update(static_cast<int64_t>(*b.witnessBytes));
  // Five phases need six marks: the last one, commit, lasts marks[5] minus marks[4].
  for (size_t i = 0; i < kPhases; ++i) {
    m.phases[i]->Update(b.marks[i + 1].Sub(b.marks[i]));
    internal::debug::TraceSpan(kPhaseNames[i], Steady(b.marks[i]), Steady(b.marks[i + 1]), "block",
                               static_cast<int64_t>(b.number));
  }
}

}  // namespace state::cmd::state::stateless
