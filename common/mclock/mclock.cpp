/*
 * Backs the Clock interface with the real monotonic clock and with a manual one for tests.
 * ManualClock guards its time and sleeper count with one mutex and signals changes to both through
 * one condition variable. Sleep counts itself before blocking, so a test can call WaitForSleepers
 * and then Advance.
 */
#include "common/mclock/mclock.h"

#include <thread>

namespace state::common::mclock {
namespace {

class SystemClock final : public Clock {
 public:
  AbsTime Now() const override { return mclock::Now(); }
  void Sleep(Duration d) const override {
    if (d > Duration::zero()) std::this_thread::sleep_for(d);
  }
};

}  // namespace

AbsTime Now() {
  // steady_clock is CLOCK_MONOTONIC on this platform.
  return AbsTime(
      std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

const Clock& System() {
  // Allocated once and not deleted, so it stays usable while other static objects are destroyed.
  static const Clock* clock = new SystemClock();
  return *clock;
}

AbsTime ManualClock::Now() const {
  std::lock_guard lock(mu_);
  return now_;
}

void ManualClock::Sleep(Duration d) const {
  std::unique_lock lock(mu_);
  if (d <= Duration::zero()) return;
  // The deadline is fixed before waiting: at 100 ns, Sleep(50 ns) returns once Advance reaches
  // 150, in one step or several.
  AbsTime deadline = now_.Add(d);
  ++sleepers_;
  changed_.notify_all();
  changed_.wait(lock, [&] { return now_ >= deadline; });
  --sleepers_;
}

void ManualClock::Advance(Duration d) {
  {
    std::lock_guard lock(mu_);
    now_ = now_.Add(d);
  }
  changed_.notify_all();
}

void ManualClock::WaitForSleepers(int n) const {
  std::unique_lock lock(mu_);
  changed_.wait(lock, [&] { return sleepers_ >= n; });
}

}  // namespace state::common::mclock
