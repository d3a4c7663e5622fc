// Helpers shared by the metrics tests: a scoped switch, a fixed random source
// and small implementations of the kinds the system itself never makes.
#pragma once

#include <string>

#include "metrics/enable.h"
#include "metrics/kinds.h"
#include "metrics/random.h"

namespace metricstest {

// Sets the metrics switch for one test and restores it afterwards.
class ScopedEnabled {
 public:
  explicit ScopedEnabled(bool on) : saved_(state::metrics::Enabled) {
    state::metrics::Enabled = on;
  }
  ~ScopedEnabled() { state::metrics::Enabled = saved_; }

 private:
  bool saved_;
};

// A health check that fails with a given text (or passes when it is empty).
class TestCheck final : public state::metrics::Healthcheck {
 public:
  explicit TestCheck(std::string failure = "") : failure_(std::move(failure)) {}
  void Check() override { ++checks; }
  state::common::errors::Error Error() const override {
    if (failure_.empty()) return {};
    return state::common::errors::New(failure_);
  }
  void Healthy() override {}
  void Unhealthy(state::common::errors::Error) override {}
  int checks = 0;

 private:
  std::string failure_;
};

// A floating gauge.
class FloatGauge final : public state::metrics::GaugeFloat64 {
 public:
  explicit FloatGauge(double v) : v_(v) {}
  std::shared_ptr<state::metrics::GaugeFloat64> Snapshot() override {
    return std::make_shared<FloatGauge>(v_);
  }
  void Update(double v) override { v_ = v; }
  double Value() const override { return v_; }

 private:
  double v_;
};

}  // namespace metricstest
