// The system clock and the switch that lets tests replace it.
#include "log/clock.h"

#include <atomic>
#include <cstdint>
#include <ctime>

namespace state::log {

namespace {

class LocalClock final : public Clock {
 public:
  std::chrono::system_clock::time_point Now() const override {
    return std::chrono::system_clock::now();
  }
  // Zone offsets change only at instants that are whole quarter hours in UTC,
  // so the offset of the last quarter hour asked for is kept and the C
  // library's zone conversion (and its lock) runs about once per quarter hour.
  std::chrono::seconds UtcOffset(std::chrono::system_clock::time_point at) const override {
    std::time_t t = std::chrono::system_clock::to_time_t(at);
    int64_t quarter = static_cast<int64_t>(t) / 900;
    uint64_t packed = cache_.load(std::memory_order_relaxed);
    if (packed != 0 && static_cast<int64_t>(packed >> 24) == quarter) {
      return std::chrono::seconds(static_cast<int64_t>(packed & 0xffffff) - kOffsetBias);
    }
    std::tm tm{};
    if (localtime_r(&t, &tm) == nullptr) return std::chrono::seconds(0);
    int64_t off = tm.tm_gmtoff;
    if (quarter > 0 && quarter < (int64_t{1} << 39) && off > -kOffsetBias && off < kOffsetBias) {
      cache_.store(static_cast<uint64_t>(quarter) << 24 | static_cast<uint64_t>(off + kOffsetBias),
                   std::memory_order_relaxed);
    }
    return std::chrono::seconds(off);
  }

 private:
  static constexpr int64_t kOffsetBias = 1 << 23;  // offsets are far below 97 days
  // Quarter hour (high 40 bits) and biased offset (low 24 bits); 0 = empty.
  mutable std::atomic<uint64_t> cache_{0};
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
