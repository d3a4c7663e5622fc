// Histograms: a distribution of values kept by a sample.
#pragma once

#include <memory>

#include "metrics/kinds.h"
#include "metrics/sample.h"

namespace state::metrics {

// The live histogram: every operation goes to its sample, whose lock it
// relies on.
class StandardHistogram final : public Histogram {
 public:
  explicit StandardHistogram(std::shared_ptr<metrics::Sample> sample)
      : sample_(std::move(sample)) {}
  void Clear() override { sample_->Clear(); }
  int64_t Count() const override { return sample_->Count(); }
  int64_t Max() const override { return sample_->Max(); }
  double Mean() const override { return sample_->Mean(); }
  int64_t Min() const override { return sample_->Min(); }
  double Percentile(double p) override { return sample_->Percentile(p); }
  std::vector<double> Percentiles(std::span<const double> ps) override {
    return sample_->Percentiles(ps);
  }
  std::shared_ptr<metrics::Sample> Sample() override { return sample_; }
  std::shared_ptr<Histogram> Snapshot() override;
  double StdDev() const override { return sample_->StdDev(); }
  int64_t Sum() const override { return sample_->Sum(); }
  void Update(int64_t v) override { sample_->Update(v); }
  double Variance() const override { return sample_->Variance(); }

 private:
  const std::shared_ptr<metrics::Sample> sample_;
};

// A histogram over a sample snapshot; read by one thread at a time. Clear and
// Update throw Panic.
class HistogramSnapshot final : public Histogram,
                                public std::enable_shared_from_this<HistogramSnapshot> {
 public:
  explicit HistogramSnapshot(std::shared_ptr<metrics::Sample> sampleSnapshot)
      : sample_(std::move(sampleSnapshot)) {}
  void Clear() override;
  int64_t Count() const override { return sample_->Count(); }
  int64_t Max() const override { return sample_->Max(); }
  double Mean() const override { return sample_->Mean(); }
  int64_t Min() const override { return sample_->Min(); }
  double Percentile(double p) override { return sample_->Percentile(p); }
  std::vector<double> Percentiles(std::span<const double> ps) override {
    return sample_->Percentiles(ps);
  }
  std::shared_ptr<metrics::Sample> Sample() override { return sample_; }
  std::shared_ptr<Histogram> Snapshot() override { return shared_from_this(); }
  double StdDev() const override { return sample_->StdDev(); }
  int64_t Sum() const override { return sample_->Sum(); }
  void Update(int64_t v) override;
  double Variance() const override { return sample_->Variance(); }

 private:
  const std::shared_ptr<metrics::Sample> sample_;
};

// The histogram handed out while metrics are off: reads 0, ignores updates.
class NilHistogram final : public Histogram {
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
  std::shared_ptr<metrics::Sample> Sample() override { return NilSample::Instance(); }
  std::shared_ptr<Histogram> Snapshot() override;
  double StdDev() const override { return 0; }
  int64_t Sum() const override { return 0; }
  void Update(int64_t) override {}
  double Variance() const override { return 0; }
  // The one instance; never destroyed.
  static const std::shared_ptr<NilHistogram>& Instance();
};

// A StandardHistogram over s while metrics are on, else NilHistogram::Instance().
std::shared_ptr<Histogram> NewHistogram(std::shared_ptr<metrics::Sample> s);

}  // namespace state::metrics
