// Counters: a running 64-bit total updated with single atomic instructions.
#pragma once

#include <atomic>
#include <memory>
#include <string_view>

#include "metrics/kinds.h"

namespace state::metrics {

class Registry;

// The live counter. Lock-free; starts at 0.
class StandardCounter final : public Counter {
 public:
  void Clear() override { count_.store(0, std::memory_order_relaxed); }
  int64_t Count() const override { return count_.load(std::memory_order_relaxed); }
  void Dec(int64_t n) override { count_.fetch_sub(n, std::memory_order_relaxed); }
  void Inc(int64_t n) override { count_.fetch_add(n, std::memory_order_relaxed); }
  std::shared_ptr<Counter> Snapshot() override;

 private:
  std::atomic<int64_t> count_{0};
};

// The count at one moment. Clear, Dec and Inc throw Panic.
class CounterSnapshot final : public Counter, public std::enable_shared_from_this<CounterSnapshot> {
 public:
  explicit CounterSnapshot(int64_t count) : count_(count) {}
  void Clear() override;
  int64_t Count() const override { return count_; }
  void Dec(int64_t n) override;
  void Inc(int64_t n) override;
  std::shared_ptr<Counter> Snapshot() override { return shared_from_this(); }

 private:
  const int64_t count_;
};

// The counter handed out while metrics are off: reads 0, ignores updates.
class NilCounter final : public Counter {
 public:
  void Clear() override {}
  int64_t Count() const override { return 0; }
  void Dec(int64_t) override {}
  void Inc(int64_t) override {}
  std::shared_ptr<Counter> Snapshot() override;
  // The one instance; never destroyed.
  static const std::shared_ptr<NilCounter>& Instance();
};

// A StandardCounter while metrics are on, else NilCounter::Instance().
std::shared_ptr<Counter> NewCounter();
// NewCounter, registered under name in r (DefaultRegistry() when r is null).
// A taken name is ignored: the caller still gets the new, unregistered counter.
std::shared_ptr<Counter> NewRegisteredCounter(std::string_view name, Registry* r = nullptr);

}  // namespace state::metrics
