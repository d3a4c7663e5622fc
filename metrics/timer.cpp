// Timers, their snapshots and the no-op timer.
#include "metrics/timer.h"

#include "common/errors/panic.h"
#include "metrics/enable.h"
#include "metrics/histogram.h"
#include "metrics/meter.h"
#include "metrics/registry.h"
#include "metrics/sample.h"

namespace state::metrics {

using common::errors::Panic;

// The plain readers do not take mu_. One that runs between the two steps of Update can see the new
// duration in the histogram before the meter has counted it.
int64_t StandardTimer::Count() const { return histogram_->Count(); }
int64_t StandardTimer::Max() const { return histogram_->Max(); }
double StandardTimer::Mean() const { return histogram_->Mean(); }
int64_t StandardTimer::Min() const { return histogram_->Min(); }
double StandardTimer::Percentile(double p) { return histogram_->Percentile(p); }
std::vector<double> StandardTimer::Percentiles(std::span<const double> ps) {
  return histogram_->Percentiles(ps);
}
double StandardTimer::Rate1() const { return meter_->Rate1(); }
double StandardTimer::Rate15() const { return meter_->Rate15(); }
double StandardTimer::Rate5() const { return meter_->Rate5(); }
double StandardTimer::RateMean() const { return meter_->RateMean(); }
double StandardTimer::StdDev() const { return histogram_->StdDev(); }
int64_t StandardTimer::Sum() const { return histogram_->Sum(); }
double StandardTimer::Variance() const { return histogram_->Variance(); }

// Holding mu_ keeps an Update from landing between the two snapshots, so both cover the same
// events.
std::shared_ptr<Timer> StandardTimer::Snapshot() {
  std::lock_guard<std::mutex> lock(mu_);
  return std::make_shared<TimerSnapshot>(histogram_->Snapshot(), meter_->Snapshot());
}

void StandardTimer::Stop() { meter_->Stop(); }

// f runs without mu_ held, so it may use this timer itself. If f throws, nothing is recorded.
void StandardTimer::Time(const std::function<void()>& f) {
  TimePoint start = clock_.Now();
  f();
  Update(clock_.Now() - start);
}

void StandardTimer::Update(Duration d) {
  std::lock_guard<std::mutex> lock(mu_);
  histogram_->Update(d.count());
  meter_->Mark(1);
}

// The clock is read with mu_ already held, so time spent waiting for the lock is part of the
// recorded duration.
void StandardTimer::UpdateSince(TimePoint start) {
  std::lock_guard<std::mutex> lock(mu_);
  histogram_->Update(std::chrono::duration_cast<Duration>(clock_.Now() - start).count());
  meter_->Mark(1);
}

void TimerSnapshot::Time(const std::function<void()>&) {
  throw Panic("Time called on a TimerSnapshot");
}
void TimerSnapshot::Update(Duration) { throw Panic("Update called on a TimerSnapshot"); }
void TimerSnapshot::UpdateSince(TimePoint) { throw Panic("UpdateSince called on a TimerSnapshot"); }

std::shared_ptr<Timer> NilTimer::Snapshot() { return Instance(); }

// The pointer is deliberately not freed, so the instance stays usable while other static objects
// are destroyed at exit.
const std::shared_ptr<NilTimer>& NilTimer::Instance() {
  static auto* p = new std::shared_ptr<NilTimer>(std::make_shared<NilTimer>());
  return *p;
}

// The switch is read once, here; changing it later does not convert a timer already handed out.
std::shared_ptr<Timer> NewTimer() {
  if (!Enabled) return NilTimer::Instance();
  return std::make_shared<StandardTimer>(
      NewHistogram(NewExpDecaySample(kTimerReservoirSize, kTimerAlpha)), NewMeter());
}

// The no-op is registered too. When the name is taken, the caller gets a timer that the registry
// does not hold.
std::shared_ptr<Timer> NewRegisteredTimer(std::string_view name, Registry* r) {
  auto t = NewTimer();
  RegistryOrDefault(r).Register(name, t);
  return t;
}

}  // namespace state::metrics
