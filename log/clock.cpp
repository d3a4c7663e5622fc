// The system clock and the switch that lets tests replace it.
#include "log/clock.h"

#include <atomic>
#include <ctime>

namespace state::log {

namespace {

class LocalClock final : public Clock {
 public:
  std::chrono::system_clock::time_point Now() const override {
    return std::chrono::system_clock::now();
  }
  std::chrono::seconds UtcOffset(std::chrono::system_clock::time_point at) const override {
    std::time_t t = std::chrono::system_clock::to_time_t(at);
    std::tm tm{};
    if (localtime_r(&t, &tm) == nullptr) return std::chrono::seconds(0);
    return std::chrono::seconds(tm.tm_gmtoff);
  }
};

constinit const LocalClock kLocalClock;
constinit std::atomic<const Clock*> current{nullptr};

}  // namespace

const Clock& SystemClock() { return kLocalClock; }

void SetClock(const Clock* clock) { current.store(clock, std::memory_order_release); }

const Clock& CurrentClock() {
  const Clock* c = current.load(std::memory_order_acquire);
  return c ? *c : kLocalClock;
}

Time InZone(std::chrono::system_clock::time_point at) {
  return Time{at, CurrentClock().UtcOffset(at)};
}

Time Now() {
  const Clock& c = CurrentClock();
  auto at = c.Now();
  return Time{at, c.UtcOffset(at)};
}

}  // namespace state::log
