// Samples: the statistics over a list of values, the exponentially decaying
// reservoir that favours recent values, its snapshot and the no-op sample.
#pragma once

#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "metrics/clock.h"
#include "metrics/kinds.h"
#include "metrics/random.h"

namespace state::metrics {

// Statistics over a list of values; an empty list gives 0 everywhere.
int64_t SampleMax(std::span<const int64_t> values);
int64_t SampleMin(std::span<const int64_t> values);
// Wraps on overflow.
int64_t SampleSum(std::span<const int64_t> values);
double SampleMean(std::span<const int64_t> values);
// The population variance (divided by the count).
double SampleVariance(std::span<const int64_t> values);
double SampleStdDev(std::span<const int64_t> values);
// One result per fraction p: with n values sorted ascending (in place) and
// pos = p(n + 1), the first value when pos < 1, the last when pos >= n, else
// the linear interpolation between the values at pos - 1 and pos.
std::vector<double> SamplePercentiles(std::vector<int64_t>& values, std::span<const double> ps);

// The reservoir of a timer: at most 1028 values, decaying at 0.015 per second.
inline constexpr int kTimerReservoirSize = 1028;
inline constexpr double kTimerAlpha = 0.015;

// One held value and its priority.
struct ExpDecayEntry {
  double k;
  int64_t v;
};

// A binary min-heap on priority in a list (children of i at 2i+1, 2i+2).
class ExpDecayHeap {
 public:
  explicit ExpDecayHeap(size_t capacity) { s_.reserve(capacity); }
  void Push(ExpDecayEntry e);
  // Removes and returns the entry of lowest priority. REQUIRES: Size() > 0.
  ExpDecayEntry Pop();
  void Clear() { s_.clear(); }
  size_t Size() const { return s_.size(); }
  // The entries in heap order.
  std::vector<ExpDecayEntry>& Entries() { return s_; }
  const std::vector<ExpDecayEntry>& Entries() const { return s_; }

 private:
  std::vector<ExpDecayEntry> s_;
};

// A bounded reservoir whose priorities grow as e^(alpha * seconds since the
// landmark t0) divided by a uniform draw, so recent values are likelier to
// stay. The landmark moves forward (rescaling the priorities) at the first
// update more than an hour after it.
// Thread-safety: one mutex over all state; readers copy under it and compute
// outside it.
class ExpDecaySample final : public Sample {
 public:
  // REQUIRES: reservoirSize > 0; clock and random outlive the sample.
  ExpDecaySample(int reservoirSize, double alpha, const Clock& clock = SystemClock(),
                 RandomSource& random = DefaultRandom());

  void Clear() override;
  int64_t Count() const override;
  int64_t Max() const override { return SampleMax(Values()); }
  double Mean() const override { return SampleMean(Values()); }
  int64_t Min() const override { return SampleMin(Values()); }
  double Percentile(double p) override;
  std::vector<double> Percentiles(std::span<const double> ps) override;
  int64_t Size() const override;
  std::shared_ptr<Sample> Snapshot() override;
  double StdDev() const override { return SampleStdDev(Values()); }
  int64_t Sum() const override { return SampleSum(Values()); }
  void Update(int64_t v) override { update(clock_.Now(), v); }
  // The held values in heap order (not sorted).
  std::vector<int64_t> Values() const override;
  double Variance() const override { return SampleVariance(Values()); }

  // Records v as seen at time t.
  void update(TimePoint t, int64_t v);
  // The current landmark (for tests of rescaling).
  TimePoint Landmark() const;
  // The priorities held, in heap order (for tests of rescaling).
  std::vector<double> Priorities() const;

 private:
  const double alpha_;
  int64_t count_ = 0;
  mutable std::mutex mu_;
  const size_t reservoirSize_;
  TimePoint t0_, t1_;
  ExpDecayHeap values_;
  const Clock& clock_;
  RandomSource& random_;
};

// A sample's count and values at one moment; read by one thread at a time
// (a percentile query sorts its own list). Clear and Update throw Panic.
class SampleSnapshot final : public Sample, public std::enable_shared_from_this<SampleSnapshot> {
 public:
  SampleSnapshot(int64_t count, std::vector<int64_t> values)
      : count_(count), values_(std::move(values)) {}
  void Clear() override;
  int64_t Count() const override { return count_; }
  int64_t Max() const override { return SampleMax(values_); }
  double Mean() const override { return SampleMean(values_); }
  int64_t Min() const override { return SampleMin(values_); }
  double Percentile(double p) override;
  std::vector<double> Percentiles(std::span<const double> ps) override;
  int64_t Size() const override { return static_cast<int64_t>(values_.size()); }
  std::shared_ptr<Sample> Snapshot() override { return shared_from_this(); }
  double StdDev() const override { return SampleStdDev(values_); }
  int64_t Sum() const override { return SampleSum(values_); }
  void Update(int64_t v) override;
  std::vector<int64_t> Values() const override { return values_; }
  double Variance() const override { return SampleVariance(values_); }

 private:
  const int64_t count_;
  std::vector<int64_t> values_;
};

// The sample handed out while metrics are off: reads 0, ignores updates.
class NilSample final : public Sample {
 public:
  void Clear() override {}
  int64_t Count() const override { return 0; }
  int64_t Max() const override { return 0; }
  double Mean() const override { return 0; }
  int64_t Min() const override { return 0; }
  double Percentile(double) override { return 0; }
  std::vector<double> Percentiles(std::span<const double> ps) override {
    return std::vector<double>(ps.size(), 0.0);
  }
  int64_t Size() const override { return 0; }
  std::shared_ptr<Sample> Snapshot() override;
  double StdDev() const override { return 0; }
  int64_t Sum() const override { return 0; }
  void Update(int64_t) override {}
  std::vector<int64_t> Values() const override { return {}; }
  double Variance() const override { return 0; }
  // The one instance; never destroyed.
  static const std::shared_ptr<NilSample>& Instance();
};

// An ExpDecaySample while metrics are on, else NilSample::Instance().
std::shared_ptr<Sample> NewExpDecaySample(int reservoirSize, double alpha);

}  // namespace state::metrics
