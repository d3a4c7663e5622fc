// Resetting timers: every duration since the last snapshot, handed over whole
// to the snapshot, which computes its statistics lazily.
#pragma once

#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "metrics/clock.h"
#include "metrics/kinds.h"

namespace state::metrics {

class Registry;

// The live resetting timer. Update, UpdateSince, Snapshot and Values take its
// mutex. Mean and Percentiles throw Panic: statistics come from snapshots.
class StandardResettingTimer final : public ResettingTimer {
 public:
  // REQUIRES: clock outlives the timer.
  explicit StandardResettingTimer(const Clock& clock = SystemClock());
  double Mean() override;
  std::vector<int64_t> Percentiles(std::span<const double> pcts) override;
  // Hands the recorded durations to a new snapshot and starts an empty list,
  // so every duration goes into exactly one snapshot.
  std::shared_ptr<ResettingTimer> Snapshot() override;
  void Time(const std::function<void()>& f) override;
  void Update(Duration d) override;
  void UpdateSince(TimePoint start) override;
  // A copy of the durations recorded since the last snapshot.
  std::vector<int64_t> Values() const override;

 private:
  mutable std::mutex mu_;
  std::vector<int64_t> values_;
  const Clock& clock_;
};

// The durations one snapshot received. Read by one thread at a time: the
// statistics sort the list and are cached in the snapshot. Time, Update and
// UpdateSince throw Panic.
class ResettingTimerSnapshot final : public ResettingTimer,
                                     public std::enable_shared_from_this<ResettingTimerSnapshot> {
 public:
  explicit ResettingTimerSnapshot(std::vector<int64_t> values) : values_(std::move(values)) {}
  // The mean of the values (0 when there are none).
  double Mean() override;
  // For each percentage pct in [-100, 100] of n sorted values: with
  // abs = pct (or 100 + pct when negative), the value at index
  // floor(abs / 100 * n + 0.5), lowered by one for pct >= 0 when above 0.
  // One value gives that value everywhere; none gives zeros.
  std::vector<int64_t> Percentiles(std::span<const double> pcts) override;
  std::shared_ptr<ResettingTimer> Snapshot() override { return shared_from_this(); }
  void Time(const std::function<void()>& f) override;
  void Update(Duration d) override;
  void UpdateSince(TimePoint start) override;
  std::vector<int64_t> Values() const override { return values_; }

 private:
  void calc(std::span<const double> pcts);

  std::vector<int64_t> values_;
  double mean_ = 0;
  std::vector<int64_t> thresholdBoundaries_;
  bool calculated_ = false;
};

// The resetting timer handed out while metrics are off: ignores updates (Time
// still runs its function), Snapshot gives a new empty snapshot, Mean and
// Percentiles throw Panic.
class NilResettingTimer final : public ResettingTimer {
 public:
  double Mean() override;
  std::vector<int64_t> Percentiles(std::span<const double> pcts) override;
  std::shared_ptr<ResettingTimer> Snapshot() override;
  void Time(const std::function<void()>& f) override { f(); }
  void Update(Duration) override {}
  void UpdateSince(TimePoint) override {}
  std::vector<int64_t> Values() const override { return {}; }
  // The one instance; never destroyed.
  static const std::shared_ptr<NilResettingTimer>& Instance();
};

// A StandardResettingTimer while metrics are on, else NilResettingTimer::Instance().
std::shared_ptr<ResettingTimer> NewResettingTimer();
// NewResettingTimer, registered under name in r (DefaultRegistry() when r is
// null); a taken name is ignored.
std::shared_ptr<ResettingTimer> NewRegisteredResettingTimer(std::string_view name,
                                                            Registry* r = nullptr);

}  // namespace state::metrics
