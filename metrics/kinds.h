// The metric kinds as interfaces. Every kind has a live implementation, an
// immutable snapshot that is itself a value of the kind, and a no-op variant
// handed out while metrics are off. Metrics are held by std::shared_ptr.
//
// Rates are events per second, timer values nanoseconds. Percentile arguments
// are fractions (0.5 is the median) except for resetting timers, which take
// percentages (50).
//
// Calling an updating operation on a snapshot throws common::errors::Panic
// with the text "<Op> called on a <Type>".
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "common/errors/error.h"
#include "metrics/clock.h"

namespace state::metrics {

// A metric the registry stops when it is unregistered: meters and timers.
class Stoppable {
 public:
  virtual ~Stoppable() = default;
  virtual void Stop() = 0;
};

// A running total. Thread-safe.
class Counter {
 public:
  virtual ~Counter() = default;
  virtual void Clear() = 0;
  virtual int64_t Count() const = 0;
  virtual void Dec(int64_t n) = 0;
  virtual void Inc(int64_t n) = 0;
  virtual std::shared_ptr<Counter> Snapshot() = 0;
};

// A current integer value. Thread-safe.
class Gauge {
 public:
  virtual ~Gauge() = default;
  virtual void Dec(int64_t n) = 0;
  virtual void Inc(int64_t n) = 0;
  virtual std::shared_ptr<Gauge> Snapshot() = 0;
  virtual void Update(int64_t v) = 0;
  virtual int64_t Value() const = 0;
};

// A current floating-point value. The system makes none; the registry and the
// pages accept any that is registered.
class GaugeFloat64 {
 public:
  virtual ~GaugeFloat64() = default;
  virtual std::shared_ptr<GaugeFloat64> Snapshot() = 0;
  virtual void Update(double v) = 0;
  virtual double Value() const = 0;
};

// An exponentially weighted moving average of an event rate, ticked every
// 5 seconds by its owner. Not registrable on its own. Thread-safe.
class EWMA {
 public:
  virtual ~EWMA() = default;
  virtual double Rate() const = 0;
  virtual std::shared_ptr<EWMA> Snapshot() = 0;
  virtual void Tick() = 0;
  virtual void Update(int64_t n) = 0;
};

// Counts events and keeps their 1-, 5- and 15-minute and mean rates.
// Thread-safe.
class Meter : public Stoppable {
 public:
  virtual int64_t Count() const = 0;
  virtual void Mark(int64_t n) = 0;
  virtual double Rate1() const = 0;
  virtual double Rate15() const = 0;
  virtual double Rate5() const = 0;
  virtual double RateMean() const = 0;
  virtual std::shared_ptr<Meter> Snapshot() = 0;
};

// A bounded reservoir of values with statistics over what it holds. Live
// samples are thread-safe; a snapshot is read by one thread at a time (a
// percentile query sorts its list in place).
class Sample {
 public:
  virtual ~Sample() = default;
  virtual void Clear() = 0;
  virtual int64_t Count() const = 0;
  virtual int64_t Max() const = 0;
  virtual double Mean() const = 0;
  virtual int64_t Min() const = 0;
  virtual double Percentile(double p) = 0;
  virtual std::vector<double> Percentiles(std::span<const double> ps) = 0;
  virtual int64_t Size() const = 0;
  virtual std::shared_ptr<Sample> Snapshot() = 0;
  virtual double StdDev() const = 0;
  virtual int64_t Sum() const = 0;
  virtual void Update(int64_t v) = 0;
  virtual std::vector<int64_t> Values() const = 0;
  virtual double Variance() const = 0;
};

// A distribution of values over a sample. Same thread-safety as Sample.
class Histogram {
 public:
  virtual ~Histogram() = default;
  virtual void Clear() = 0;
  virtual int64_t Count() const = 0;
  virtual int64_t Max() const = 0;
  virtual double Mean() const = 0;
  virtual int64_t Min() const = 0;
  virtual double Percentile(double p) = 0;
  virtual std::vector<double> Percentiles(std::span<const double> ps) = 0;
  virtual std::shared_ptr<metrics::Sample> Sample() = 0;
  virtual std::shared_ptr<Histogram> Snapshot() = 0;
  virtual double StdDev() const = 0;
  virtual int64_t Sum() const = 0;
  virtual void Update(int64_t v) = 0;
  virtual double Variance() const = 0;
};

// A histogram of durations (nanoseconds) plus a meter of how often they occur.
class Timer : public Stoppable {
 public:
  virtual int64_t Count() const = 0;
  virtual int64_t Max() const = 0;
  virtual double Mean() const = 0;
  virtual int64_t Min() const = 0;
  virtual double Percentile(double p) = 0;
  virtual std::vector<double> Percentiles(std::span<const double> ps) = 0;
  virtual double Rate1() const = 0;
  virtual double Rate15() const = 0;
  virtual double Rate5() const = 0;
  virtual double RateMean() const = 0;
  virtual std::shared_ptr<Timer> Snapshot() = 0;
  virtual double StdDev() const = 0;
  virtual int64_t Sum() const = 0;
  // Runs f and records how long it took.
  virtual void Time(const std::function<void()>& f) = 0;
  virtual void Update(Duration d) = 0;
  // Records the time elapsed since start, read from the timer's clock.
  virtual void UpdateSince(TimePoint start) = 0;
  virtual double Variance() const = 0;
};

// Every duration since the last snapshot; a snapshot takes them all and
// leaves the timer empty. Statistics are read from snapshots only.
class ResettingTimer {
 public:
  virtual ~ResettingTimer() = default;
  virtual double Mean() = 0;
  // Percentages in [-100, 100]; see ResettingTimerSnapshot.
  virtual std::vector<int64_t> Percentiles(std::span<const double> pcts) = 0;
  virtual std::shared_ptr<ResettingTimer> Snapshot() = 0;
  virtual void Time(const std::function<void()>& f) = 0;
  virtual void Update(Duration d) = 0;
  virtual void UpdateSince(TimePoint start) = 0;
  virtual std::vector<int64_t> Values() const = 0;
};

// A check whose failure the registry reports. The system makes none.
class Healthcheck {
 public:
  virtual ~Healthcheck() = default;
  virtual void Check() = 0;
  virtual common::errors::Error Error() const = 0;
  virtual void Healthy() = 0;
  virtual void Unhealthy(common::errors::Error err) = 0;
};

}  // namespace state::metrics
