// Resetting timers and their snapshots.
#include "metrics/resetting_timer.h"

#include <algorithm>
#include <cmath>

#include "common/errors/panic.h"
#include "metrics/enable.h"
#include "metrics/registry.h"

namespace state::metrics {

using common::errors::Panic;

namespace {
// Room reserved for each list of recorded durations, so the first ten appends need no
// reallocation.
constexpr size_t kInitialRoom = 10;
}

StandardResettingTimer::StandardResettingTimer(const Clock& clock) : clock_(clock) {
  values_.reserve(kInitialRoom);
}

double StandardResettingTimer::Mean() { throw Panic("Mean called on a StandardResettingTimer"); }

std::vector<int64_t> StandardResettingTimer::Percentiles(std::span<const double>) {
  throw Panic("Percentiles called on a StandardResettingTimer");
}

std::shared_ptr<ResettingTimer> StandardResettingTimer::Snapshot() {
  // Reserved before the lock is taken, so threads that record do not wait for this allocation.
  // After the swap it becomes the live list, with its room intact.
  std::vector<int64_t> fresh;
  fresh.reserve(kInitialRoom);
  std::lock_guard<std::mutex> lock(mu_);
  values_.swap(fresh);
  // Since the swap, fresh holds the recorded durations; moving it hands over the buffer without
  // copying the elements.
  return std::make_shared<ResettingTimerSnapshot>(std::move(fresh));
}

void StandardResettingTimer::Time(const std::function<void()>& f) {
  TimePoint start = clock_.Now();
  // The mutex is not held while f runs, so f may record into this same timer without deadlock. If
  // f throws, nothing is recorded for the call.
  f();
  Update(clock_.Now() - start);
}

void StandardResettingTimer::Update(Duration d) {
  std::lock_guard<std::mutex> lock(mu_);
  values_.push_back(d.count());
}

void StandardResettingTimer::UpdateSince(TimePoint start) {
  std::lock_guard<std::mutex> lock(mu_);
  values_.push_back(std::chrono::duration_cast<Duration>(clock_.Now() - start).count());
}

std::vector<int64_t> StandardResettingTimer::Values() const {
  std::lock_guard<std::mutex> lock(mu_);
  return values_;
}

double ResettingTimerSnapshot::Mean() {
  // An empty percentage list asks calc for the mean alone. The values do not change after
  // construction, so a mean cached by either query stays valid.
  if (!calculated_) calc({});
  return mean_;
}

std::vector<int64_t> ResettingTimerSnapshot::Percentiles(std::span<const double> pcts) {
  // Runs on each call, even when the mean is cached, because the boundaries depend on the
  // percentages asked for.
  calc(pcts);
  return thresholdBoundaries_;
}

void ResettingTimerSnapshot::calc(std::span<const double> pcts) {
  // Sorts the snapshot's own list, so Values() gives recording order before the first statistic
  // and ascending order afterwards.
  std::sort(values_.begin(), values_.end());
  const size_t n = values_.size();
  if (n == 0) {
    // The result keeps one entry per percentage. Returning here also keeps n - 1 from wrapping and
    // the mean from dividing by zero.
    thresholdBoundaries_.assign(pcts.size(), 0);
    mean_ = 0;
    calculated_ = true;
    return;
  }
  const int64_t max = values_[n - 1];
  // With a single value this fill is already the answer, which is why the loop below skips its
  // work when n is 1.
  thresholdBoundaries_.assign(pcts.size(), max);
  for (size_t i = 0; i < pcts.size(); ++i) {
    if (n == 1) continue;
    double pct = pcts[i];
    // A negative percentage is taken back from 100, so -10 becomes 90.
    double abs = pct >= 0 ? pct : 100 + pct;
    double index = std::floor(abs / 100 * static_cast<double>(n) + 0.5);
    // Turns a rank counted from one into an index. For 50 of ten values, floor(5.5) = 5 becomes
    // index 4, the fifth smallest. Negative percentages keep theirs: -10 gives floor(9.5) = 9, the
    // largest.
    if (pct >= 0 && index > 0) index -= 1;
    // Percentages outside [-100, 100] (or NaN) are a caller's error; clamp
    // rather than read outside the list.
    if (!(index >= 0)) index = 0;
    // Percentages within range can land here too: -1 of ten values gives floor(10.4) = 10, one
    // past the end, and is lowered to 9.
    if (index > static_cast<double>(n - 1)) index = static_cast<double>(n - 1);
    thresholdBoundaries_[i] = values_[static_cast<size_t>(index)];
  }
  uint64_t sum = 0;
  // Added as unsigned so that overflow wraps instead of being undefined; the cast back to signed
  // restores negative totals.
  for (int64_t v : values_) sum += static_cast<uint64_t>(v);
  mean_ = static_cast<double>(static_cast<int64_t>(sum)) / static_cast<double>(n);
  calculated_ = true;
}

void ResettingTimerSnapshot::Time(const std::function<void()>&) {
  throw Panic("Time called on a ResettingTimerSnapshot");
}
void ResettingTimerSnapshot::Update(Duration) {
  throw Panic("Update called on a ResettingTimerSnapshot");
}
void ResettingTimerSnapshot::UpdateSince(TimePoint) {
  throw Panic("UpdateSince called on a ResettingTimerSnapshot");
}

double NilResettingTimer::Mean() { throw Panic("Mean called on a NilResettingTimer"); }

std::vector<int64_t> NilResettingTimer::Percentiles(std::span<const double>) {
  throw Panic("Percentiles called on a NilResettingTimer");
}

std::shared_ptr<ResettingTimer> NilResettingTimer::Snapshot() {
  return std::make_shared<ResettingTimerSnapshot>(std::vector<int64_t>{});
}

const std::shared_ptr<NilResettingTimer>& NilResettingTimer::Instance() {
  // The pointer is deliberately left allocated, so the instance stays usable while other static
  // objects are destroyed.
  static auto* p = new std::shared_ptr<NilResettingTimer>(std::make_shared<NilResettingTimer>());
  return *p;
}

std::shared_ptr<ResettingTimer> NewResettingTimer() {
  // Enabled is consulted at creation, so a later change does not alter timers already handed out.
  if (!Enabled) return NilResettingTimer::Instance();
  return std::make_shared<StandardResettingTimer>();
}

std::shared_ptr<ResettingTimer> NewRegisteredResettingTimer(std::string_view name, Registry* r) {
  auto t = NewResettingTimer();
  RegistryOrDefault(r).Register(name, t);
  // The caller gets t even when the name was taken; that timer works but is not the one the
  // registry holds under the name.
  return t;
}

}  // namespace state::metrics
