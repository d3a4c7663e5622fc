// Monotonic time: AbsTime readings of the process's monotonic clock and the
// Clock interface through which code that reads the clock or waits takes its
// time, so tests can stop and step it.
#pragma once

#include <chrono>
#include <compare>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace state::common::mclock {

// Durations are signed nanosecond counts.
using Duration = std::chrono::nanoseconds;

// A reading of a monotonic clock: signed nanoseconds since an arbitrary
// origin; never goes backwards and ignores changes of the wall clock.
// Arithmetic wraps on 64-bit overflow instead of being undefined.
class AbsTime {
 public:
  constexpr AbsTime() = default;
  constexpr explicit AbsTime(int64_t ns) : ns_(ns) {}

  constexpr int64_t Nanoseconds() const { return ns_; }

  // t + d.
  constexpr AbsTime Add(Duration d) const {
    return AbsTime(
        static_cast<int64_t>(static_cast<uint64_t>(ns_) + static_cast<uint64_t>(d.count())));
  }
  // The duration t - t2.
  constexpr Duration Sub(AbsTime t2) const {
    return Duration(
        static_cast<int64_t>(static_cast<uint64_t>(ns_) - static_cast<uint64_t>(t2.ns_)));
  }

  friend constexpr auto operator<=>(AbsTime, AbsTime) = default;

 private:
  int64_t ns_ = 0;
};

// The current reading of the process's monotonic clock.
AbsTime Now();

// A monotonic clock to read and to wait on. Implementations are safe for
// concurrent use.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual AbsTime Now() const = 0;
  // Returns once the clock has advanced by at least d (at once for d <= 0).
  virtual void Sleep(Duration d) const = 0;
};

// The process's monotonic clock. Never destroyed, usable from any thread at
// any time.
const Clock& System();

// A clock that stands still until Advance moves it; for tests. Sleep blocks
// the calling thread until Advance has moved the clock past its deadline.
class ManualClock final : public Clock {
 public:
  ManualClock() = default;
  explicit ManualClock(AbsTime start) : now_(start) {}

  AbsTime Now() const override;
  void Sleep(Duration d) const override;

  // Moves the clock forward by d (d >= 0) and wakes the sleepers whose
  // deadline has come.
  void Advance(Duration d);
  // Blocks until at least n threads are inside Sleep, so a test can advance
  // time knowing who is waiting.
  void WaitForSleepers(int n) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  AbsTime now_;
  mutable int sleepers_ = 0;
};

}  // namespace state::common::mclock
