// The update paths of metrics against their bounds: a counter increment and
// a meter mark against a raw atomic add on the same number of threads, a
// timer update, and the no-op variants (what instrumented code pays while
// metrics are off) against an empty inline call.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>

#include "metrics/counter.h"
#include "metrics/enable.h"
#include "metrics/meter.h"
#include "metrics/timer.h"

namespace {

using namespace state::metrics;

template <class T>
std::shared_ptr<T> Make(bool enabled, std::shared_ptr<T> (*ctor)()) {
  bool saved = Enabled;
  Enabled = enabled;
  auto m = ctor();
  Enabled = saved;
  return m;
}

std::atomic<int64_t> shared_total{0};

void AtomicAdd(benchmark::State& st) {
  for (auto _ : st) shared_total.fetch_add(1, std::memory_order_relaxed);
}

void BM_CounterInc(benchmark::State& st) {
  static auto c = Make<Counter>(true, NewCounter);
  for (auto _ : st) c->Inc(1);
}
void BM_CounterInc_peer(benchmark::State& st) { AtomicAdd(st); }
BENCHMARK(BM_CounterInc)->Threads(1)->Threads(8);
BENCHMARK(BM_CounterInc_peer)->Threads(1)->Threads(8);

void BM_MeterMark(benchmark::State& st) {
  static auto m = Make<Meter>(true, NewMeter);
  for (auto _ : st) m->Mark(1);
}
void BM_MeterMark_peer(benchmark::State& st) { AtomicAdd(st); }
BENCHMARK(BM_MeterMark)->Threads(1)->Threads(8);
BENCHMARK(BM_MeterMark_peer)->Threads(1)->Threads(8);

void BM_TimerUpdate(benchmark::State& st) {
  static auto t = Make<Timer>(true, NewTimer);
  int64_t i = 0;
  for (auto _ : st) t->Update(std::chrono::nanoseconds(++i & 0xffff));
}
BENCHMARK(BM_TimerUpdate)->Threads(1)->Threads(8);

// An empty call the compiler inlines: the floor of any update.
inline void Nothing(int64_t v) { benchmark::DoNotOptimize(v); }

void BM_NoOpCounterInc(benchmark::State& st) {
  auto c = Make<Counter>(false, NewCounter);
  for (auto _ : st) c->Inc(1);
}
void BM_NoOpCounterInc_peer(benchmark::State& st) {
  for (auto _ : st) Nothing(1);
}
BENCHMARK(BM_NoOpCounterInc);
BENCHMARK(BM_NoOpCounterInc_peer);

void BM_NoOpMeterMark(benchmark::State& st) {
  auto m = Make<Meter>(false, NewMeter);
  for (auto _ : st) m->Mark(1);
}
void BM_NoOpMeterMark_peer(benchmark::State& st) {
  for (auto _ : st) Nothing(1);
}
BENCHMARK(BM_NoOpMeterMark);
BENCHMARK(BM_NoOpMeterMark_peer);

void BM_NoOpTimerUpdate(benchmark::State& st) {
  auto t = Make<Timer>(false, NewTimer);
  for (auto _ : st) t->Update(std::chrono::nanoseconds(1));
}
void BM_NoOpTimerUpdate_peer(benchmark::State& st) {
  for (auto _ : st) Nothing(1);
}
BENCHMARK(BM_NoOpTimerUpdate);
BENCHMARK(BM_NoOpTimerUpdate_peer);

}  // namespace
