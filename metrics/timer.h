// Timers: a histogram of durations in nanoseconds plus a meter of how often
// they occur.
#pragma once

#include <memory>
#include <mutex>
#include <string_view>

#include "metrics/clock.h"
#include "metrics/kinds.h"

namespace state::metrics {

class Registry;

// The live timer. Its mutex is held across the histogram update and the
// meter mark so both change in one step; readers go straight to the
// histogram or the meter.
class StandardTimer final : public Timer {
 public:
  // REQUIRES: clock outlives the timer.
  StandardTimer(std::shared_ptr<Histogram> h, std::shared_ptr<Meter> m,
                const Clock& clock = SystemClock())
      : histogram_(std::move(h)), meter_(std::move(m)), clock_(clock) {}

  int64_t Count() const override;
  int64_t Max() const override;
  double Mean() const override;
  int64_t Min() const override;
  double Percentile(double p) override;
  std::vector<double> Percentiles(std::span<const double> ps) override;
  double Rate1() const override;
  double Rate15() const override;
  double Rate5() const override;
  double RateMean() const override;
  std::shared_ptr<Timer> Snapshot() override;
  double StdDev() const override;
  // Stops the meter; the histogram keeps accepting updates.
  void Stop() override;
  int64_t Sum() const override;
  void Time(const std::function<void()>& f) override;
  void Update(Duration d) override;
  void UpdateSince(TimePoint start) override;
  double Variance() const override;

 private:
  const std::shared_ptr<Histogram> histogram_;
  const std::shared_ptr<Meter> meter_;
  std::mutex mu_;
  const Clock& clock_;
};

// A timer's histogram and meter snapshots; read by one thread at a time.
// Time, Update and UpdateSince throw Panic; Stop does nothing.
class TimerSnapshot final : public Timer, public std::enable_shared_from_this<TimerSnapshot> {
 public:
  TimerSnapshot(std::shared_ptr<Histogram> h, std::shared_ptr<Meter> m)
      : histogram_(std::move(h)), meter_(std::move(m)) {}
  int64_t Count() const override { return histogram_->Count(); }
  int64_t Max() const override { return histogram_->Max(); }
  double Mean() const override { return histogram_->Mean(); }
  int64_t Min() const override { return histogram_->Min(); }
  double Percentile(double p) override { return histogram_->Percentile(p); }
  std::vector<double> Percentiles(std::span<const double> ps) override {
    return histogram_->Percentiles(ps);
  }
  double Rate1() const override { return meter_->Rate1(); }
  double Rate15() const override { return meter_->Rate15(); }
  double Rate5() const override { return meter_->Rate5(); }
  double RateMean() const override { return meter_->RateMean(); }
  std::shared_ptr<Timer> Snapshot() override { return shared_from_this(); }
  double StdDev() const override { return histogram_->StdDev(); }
  void Stop() override {}
  int64_t Sum() const override { return histogram_->Sum(); }
  void Time(const std::function<void()>& f) override;
  void Update(Duration d) override;
  void UpdateSince(TimePoint start) override;
  double Variance() const override { return histogram_->Variance(); }

 private:
  const std::shared_ptr<Histogram> histogram_;
  const std::shared_ptr<Meter> meter_;
};

// The timer handed out while metrics are off: reads 0, ignores updates.
// Time still runs its function.
class NilTimer final : public Timer {
 public:
  int64_t Count() const override { return 0; }
  int64_t Max() const override { return 0; }
  double Mean() const override { return 0; }
  int64_t Min() const override { return 0; }
  double Percentile(double) override { return 0; }
  std::vector<double> Percentiles(std::span<const double> ps) override {
    return std::vector<double>(ps.size(), 0.0);
  }
  double Rate1() const override { return 0; }
  double Rate15() const override { return 0; }
  double Rate5() const override { return 0; }
  double RateMean() const override { return 0; }
  std::shared_ptr<Timer> Snapshot() override;
  double StdDev() const override { return 0; }
  void Stop() override {}
  int64_t Sum() const override { return 0; }
  void Time(const std::function<void()>& f) override { f(); }
  void Update(Duration) override {}
  void UpdateSince(TimePoint) override {}
  double Variance() const override { return 0; }
  // The one instance; never destroyed.
  static const std::shared_ptr<NilTimer>& Instance();
};

// While metrics are on, a StandardTimer over an ExpDecaySample of 1028
// values with alpha 0.015 and a meter from NewMeter; else NilTimer::Instance().
std::shared_ptr<Timer> NewTimer();
// NewTimer, registered under name in r (DefaultRegistry() when r is null);
// a taken name is ignored.
std::shared_ptr<Timer> NewRegisteredTimer(std::string_view name, Registry* r = nullptr);

}  // namespace state::metrics
