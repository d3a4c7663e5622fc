// Helpers shared by the metrics tests: a scoped switch, a fixed random source
// and small implementations of the kinds the system itself never makes.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "log/handler.h"
#include "log/level.h"
#include "log/logger.h"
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

// Collects the records of the root logger for one test, as
// "<lvl> <msg> <key>=<value> ...", and restores the previous handler.
class LogCapture {
 public:
  LogCapture() : saved_(state::log::Root().GetHandler()) {
    state::log::Root().SetHandler(state::log::FuncHandler([this](state::log::Record& r) {
      std::string line = std::string(state::log::String(r.lvl)) + " " + r.msg;
      for (size_t i = 0; i + 1 < r.ctx.size(); i += 2) {
        auto* k = r.ctx[i].Text();
        auto* v = r.ctx[i + 1].Text();
        line += " " + (k ? *k : "?") + "=" + (v ? *v : "?");
      }
      std::lock_guard<std::mutex> lock(mu_);
      lines_.push_back(line);
      return state::common::errors::Error();
    }));
  }
  ~LogCapture() { state::log::Root().SetHandler(saved_); }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(mu_);
    return lines_;
  }

 private:
  state::log::HandlerPtr saved_;
  std::mutex mu_;
  std::vector<std::string> lines_;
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
