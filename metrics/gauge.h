// Gauges: a current 64-bit value updated with single atomic instructions.
// GaugeFloat64 is an interface only (see kinds.h).
#pragma once

#include <atomic>
#include <memory>
#include <string_view>

#include "metrics/kinds.h"

namespace state::metrics {

class Registry;

// The live gauge. Lock-free; starts at 0.
class StandardGauge final : public Gauge {
 public:
  void Dec(int64_t n) override { value_.fetch_sub(n, std::memory_order_relaxed); }
  void Inc(int64_t n) override { value_.fetch_add(n, std::memory_order_relaxed); }
  std::shared_ptr<Gauge> Snapshot() override;
  void Update(int64_t v) override { value_.store(v, std::memory_order_relaxed); }
  int64_t Value() const override { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<int64_t> value_{0};
};

// The value at one moment. Dec, Inc and Update throw Panic.
class GaugeSnapshot final : public Gauge, public std::enable_shared_from_this<GaugeSnapshot> {
 public:
  explicit GaugeSnapshot(int64_t value) : value_(value) {}
  void Dec(int64_t n) override;
  void Inc(int64_t n) override;
  std::shared_ptr<Gauge> Snapshot() override { return shared_from_this(); }
  void Update(int64_t v) override;
  int64_t Value() const override { return value_; }

 private:
  const int64_t value_;
};

// The gauge handed out while metrics are off: reads 0, ignores updates.
class NilGauge final : public Gauge {
 public:
  void Dec(int64_t) override {}
  void Inc(int64_t) override {}
  std::shared_ptr<Gauge> Snapshot() override;
  void Update(int64_t) override {}
  int64_t Value() const override { return 0; }
  // The one instance; never destroyed.
  static const std::shared_ptr<NilGauge>& Instance();
};

// A StandardGauge while metrics are on, else NilGauge::Instance().
std::shared_ptr<Gauge> NewGauge();
// NewGauge, registered under name in r (DefaultRegistry() when r is null);
// a taken name is ignored.
std::shared_ptr<Gauge> NewRegisteredGauge(std::string_view name, Registry* r = nullptr);

}  // namespace state::metrics
