// Time sources for metrics: a clock to read and a ticker that drives the
// meters' moving averages. Both are interfaces so tests can step time by hand
// instead of sleeping.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>

namespace state::metrics {

using Duration = std::chrono::nanoseconds;
using TimePoint = std::chrono::steady_clock::time_point;

// A monotonic clock.
// Thread-safety: Now may be called from any thread.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimePoint Now() const = 0;
};

// The process's monotonic clock; never destroyed.
const Clock& SystemClock();

// A clock that only moves when told to. Thread-safe.
class ManualClock final : public Clock {
 public:
  ManualClock() = default;
  explicit ManualClock(TimePoint start) : ns_(start.time_since_epoch().count()) {}
  TimePoint Now() const override {
    return TimePoint(Duration(ns_.load(std::memory_order_acquire)));
  }
  void Advance(Duration d) { ns_.fetch_add(d.count(), std::memory_order_acq_rel); }

 private:
  std::atomic<int64_t> ns_{0};
};

// A source of periodic ticks. Start is called once; the ticker then calls
// onTick for every tick, on a thread of its choosing, for as long as it lives.
class Ticker {
 public:
  virtual ~Ticker() = default;
  virtual void Start(std::function<void()> onTick) = 0;
};

// Ticks every `interval` on a detached thread of its own. The thread never
// ends, so the ticker and whatever onTick uses must never be destroyed.
class ThreadTicker final : public Ticker {
 public:
  explicit ThreadTicker(Duration interval) : interval_(interval) {}
  void Start(std::function<void()> onTick) override;

 private:
  Duration interval_;
};

// A ticker that ticks only when Fire is called, on the calling thread.
// REQUIRES: Fire is not called concurrently with Start.
class ManualTicker final : public Ticker {
 public:
  void Start(std::function<void()> onTick) override { onTick_ = std::move(onTick); }
  // Runs one tick synchronously; does nothing before Start.
  void Fire() const {
    if (onTick_) onTick_();
  }
  bool Started() const { return static_cast<bool>(onTick_); }

 private:
  std::function<void()> onTick_;
};

}  // namespace state::metrics
