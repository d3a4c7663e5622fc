// Meters and the meter arbiter.
#include "metrics/meter.h"

#include <mutex>

#include "common/errors/panic.h"
#include "metrics/enable.h"
#include "metrics/registry.h"

namespace state::metrics {

// Counts events in live meters and keeps their rates current through a shared arbiter. Mark feeds
// the count and the three moving averages; the arbiter's ticker calls TickMeters, which ticks each
// meter in its set and copies the new rates into snapshot_, where readers find them. Locks are
// taken in one order, the arbiter's before a meter's. The set shares ownership, so a meter its
// users have dropped stays alive and ticked until it is stopped.
void MeterSnapshot::Mark(int64_t) { throw common::errors::Panic("Mark called on a MeterSnapshot"); }

StandardMeter::StandardMeter(const Clock& clock, MeterArbiter* arbiter)
    : a1_(EWMAAlpha1()),
      a5_(EWMAAlpha5()),
      a15_(EWMAAlpha15()),
      clock_(clock),
      startTime_(clock.Now()),
      arbiter_(arbiter) {}

int64_t StandardMeter::Count() const {
  std::shared_lock lock(lock_);
  return snapshot_.count;
}

void StandardMeter::Mark(int64_t n) {
  std::unique_lock lock(lock_);
  if (stopped_) return;
  snapshot_.count += n;
  a1_.Update(n);
  a5_.Update(n);
  a15_.Update(n);
  // The moving rates change only in tick, which holds this lock too, so the
  // copies in snapshot_ are already current; only the mean moves here.
  updateMeanRate();
}

double StandardMeter::Rate1() const {
  std::shared_lock lock(lock_);
  return snapshot_.rate1;
}
double StandardMeter::Rate15() const {
  std::shared_lock lock(lock_);
  return snapshot_.rate15;
}
double StandardMeter::Rate5() const {
  std::shared_lock lock(lock_);
  return snapshot_.rate5;
}
double StandardMeter::RateMean() const {
  std::shared_lock lock(lock_);
  return snapshot_.rateMean;
}

std::shared_ptr<Meter> StandardMeter::Snapshot() {
  std::shared_lock lock(lock_);
  return std::make_shared<MeterSnapshot>(snapshot_);
}

// The flag is swapped under the lock, so among repeated or concurrent calls just one goes on to
// Remove.
void StandardMeter::Stop() {
  bool wasStopped;
  {
    std::unique_lock lock(lock_);
    wasStopped = stopped_;
    stopped_ = true;
  }
  // TickMeters holds the arbiter's lock while it waits for a meter's. Calling Remove with lock_
  // still held could therefore deadlock with a pass. Nothing may touch the meter after this call,
  // because the set may have held the last reference to it.
  if (!wasStopped && arbiter_ != nullptr) arbiter_->Remove(this);
}

void StandardMeter::tick() {
  // A pass already under way can still reach a meter whose stopped_ was just set, as Stop marks it
  // before removing it; that tick only refreshes the rates.
  std::unique_lock lock(lock_);
  a1_.Tick();
  a5_.Tick();
  a15_.Tick();
  updateSnapshot();
}

void StandardMeter::updateSnapshot() {
  snapshot_.rate1 = a1_.Rate();
  snapshot_.rate5 = a5_.Rate();
  snapshot_.rate15 = a15_.Rate();
  updateMeanRate();
}

void StandardMeter::updateMeanRate() {
  auto elapsed = std::chrono::duration_cast<Duration>(clock_.Now() - startTime_).count();
  // Whole seconds and the remainder are converted separately: 2500000000 gives 2 + 0.5 = 2.5, so a
  // count of 10 makes a mean rate of 4 per second.
  double seconds =
      static_cast<double>(elapsed / 1000000000) + static_cast<double>(elapsed % 1000000000) / 1e9;
  snapshot_.rateMean = static_cast<double>(snapshot_.count) / seconds;
}

void MeterArbiter::Add(std::shared_ptr<StandardMeter> m) {
  std::unique_lock lock(mu_);
  const StandardMeter* key = m.get();
  meters_.emplace(key, std::move(m));
  // started_ is tested and set under the exclusive lock, so concurrent first adds start the ticker
  // once. Removing the last meter does not reset it, and the ticker goes on over an empty set.
  if (!started_) {
    started_ = true;
    ticker_->Start([this] { TickMeters(); });
  }
}

void MeterArbiter::Remove(const StandardMeter* m) {
  std::unique_lock lock(mu_);
  meters_.erase(m);
}

void MeterArbiter::TickMeters() {
  // Shared is enough here, since the set itself is not changed and each tick takes its own meter's
  // exclusive lock.
  std::shared_lock lock(mu_);
  for (auto& [key, meter] : meters_) meter->tick();
}

size_t MeterArbiter::Size() const {
  std::shared_lock lock(mu_);
  return meters_.size();
}

bool MeterArbiter::Started() const {
  std::shared_lock lock(mu_);
  return started_;
}

MeterArbiter& Arbiter() {
  // Leaked on purpose: the ticker thread uses it until the process ends.
  static MeterArbiter* a =
      new MeterArbiter(std::make_unique<ThreadTicker>(std::chrono::seconds(5)));
  return *a;
}

std::shared_ptr<Meter> NilMeter::Snapshot() { return Instance(); }

const std::shared_ptr<NilMeter>& NilMeter::Instance() {
  static auto* p = new std::shared_ptr<NilMeter>(std::make_shared<NilMeter>());
  return *p;
}

std::shared_ptr<StandardMeter> NewStandardMeter(MeterArbiter& arbiter, const Clock& clock) {
  auto m = std::make_shared<StandardMeter>(clock, &arbiter);
  // The arbiter takes its reference before the caller gets the meter, so Stop can find it in the
  // set from the first use.
  arbiter.Add(m);
  return m;
}

std::shared_ptr<Meter> NewMeter() {
  if (!Enabled) return NilMeter::Instance();
  return NewStandardMeter(Arbiter());
}

std::shared_ptr<Meter> NewMeterForced() { return NewStandardMeter(Arbiter()); }

std::shared_ptr<Meter> NewRegisteredMeter(std::string_view name, Registry* r) {
  auto m = NewMeter();
  RegistryOrDefault(r).Register(name, m);
  return m;
}

}  // namespace state::metrics
