// The real clock and the thread-driven ticker.
#include "metrics/clock.h"

#include <thread>

#include "metrics/thread.h"

namespace state::metrics {

namespace {
class SteadyClock final : public Clock {
 public:
  TimePoint Now() const override { return std::chrono::steady_clock::now(); }
};
}  // namespace

const Clock& SystemClock() {
  // Leaked on purpose: background threads read it until the process ends.
  static const Clock* clock = new SteadyClock();
  return *clock;
}

void ThreadTicker::Start(std::function<void()> onTick) {
  Duration interval = interval_;
  // Started like every project thread: counted, with the interrupt signals
  // blocked so that they reach the signal watcher instead.
  StartThread([interval, onTick = std::move(onTick)] {
    auto next = std::chrono::steady_clock::now() + interval;
    for (;;) {
      std::this_thread::sleep_until(next);
      onTick();
      // A tick that ran late does not cause a burst of catch-up ticks.
      next += interval;
      auto now = std::chrono::steady_clock::now();
      if (next < now) next = now + interval;
    }
  });
}

}  // namespace state::metrics
