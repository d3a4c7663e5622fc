// Exponentially weighted moving averages of an event rate, ticked every
// 5 seconds by the meter that owns them.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "metrics/kinds.h"

namespace state::metrics {

// The smoothing factors 1 - e^(-5/60/N) for averages over N = 1, 5 and 15
// minutes at one tick per 5 seconds.
double EWMAAlpha1();
double EWMAAlpha5();
double EWMAAlpha15();

// Thread-safety: Update is one atomic add; Tick and Rate take a mutex.
class StandardEWMA final : public EWMA {
 public:
  explicit StandardEWMA(double alpha) : alpha_(alpha) {}
  // Events per second.
  double Rate() const override;
  std::shared_ptr<EWMA> Snapshot() override;
  // Folds the events since the last tick into the rate; the first tick takes
  // the instantaneous rate unsmoothed.
  void Tick() override;
  void Update(int64_t n) override { uncounted_.fetch_add(n, std::memory_order_relaxed); }

 private:
  std::atomic<int64_t> uncounted_{0};
  const double alpha_;
  mutable std::mutex mu_;
  double rate_ = 0;  // events per nanosecond
  bool init_ = false;
};

// The rate at one moment. Tick and Update throw Panic.
class EWMASnapshot final : public EWMA, public std::enable_shared_from_this<EWMASnapshot> {
 public:
  explicit EWMASnapshot(double rate) : rate_(rate) {}
  double Rate() const override { return rate_; }
  std::shared_ptr<EWMA> Snapshot() override { return shared_from_this(); }
  void Tick() override;
  void Update(int64_t n) override;

 private:
  const double rate_;
};

std::shared_ptr<EWMA> NewEWMA(double alpha);
std::shared_ptr<EWMA> NewEWMA1();
std::shared_ptr<EWMA> NewEWMA5();
std::shared_ptr<EWMA> NewEWMA15();

}  // namespace state::metrics
