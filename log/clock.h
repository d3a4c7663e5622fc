// Wall-clock time as log records carry it, and the clock they read it from.
//
// Records are stamped with the time of the logging call in the local zone. The
// clock and zone are injectable so that tests can produce golden lines; the
// default reads the system clock and the process's local zone.
#pragma once

#include <chrono>

namespace state::log {

// A point in time together with the zone offset it is shown in.
struct Time {
  std::chrono::system_clock::time_point at{};
  std::chrono::seconds utc_offset{0};  // east of UTC is positive

  friend bool operator==(const Time&, const Time&) = default;
};

// Source of record times. Implementations must be safe for concurrent use.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point Now() const = 0;
  // Offset from UTC of the zone at the given instant.
  virtual std::chrono::seconds UtcOffset(std::chrono::system_clock::time_point at) const = 0;
};

// The system clock in the process's local zone (TZ).
const Clock& SystemClock();

// Replaces the clock used for new records and for time_point values; nullptr
// restores SystemClock(). The clock must outlive its use. Thread-safe (atomic).
void SetClock(const Clock* clock);

// The clock in force.
const Clock& CurrentClock();

// Now in the zone of the current clock.
Time Now();

// The instant in the zone of the current clock.
Time InZone(std::chrono::system_clock::time_point at);

}  // namespace state::log
