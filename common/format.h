// Human-readable printers used as values in log records and messages:
// byte sizes, durations and ages.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace state::common {

// A byte count (a floating-point estimate).
struct StorageSize {
  double value = 0;

  constexpr StorageSize() = default;
  constexpr StorageSize(double v) : value(v) {}  // NOLINT: a plain view

  // Binary units above each threshold (strictly greater): "1024.00 B",
  // "1.50 KiB", ... "TiB".
  std::string String() const;
  // The same without the blank: "1.50KiB".
  std::string TerminalString() const;
};

// A signed count of nanoseconds.
struct PrettyDuration {
  int64_t ns = 0;

  constexpr PrettyDuration() = default;
  constexpr explicit PrettyDuration(int64_t nanoseconds) : ns(nanoseconds) {}
  template <class Rep, class Period>
  constexpr PrettyDuration(std::chrono::duration<Rep, Period> d)  // NOLINT: a plain view
      : ns(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count()) {}

  // The duration text ("1h2m3.456s", "12.345ms", "1.5µs", "0s", "-2s") with
  // the first fraction cut to three digits.
  std::string String() const;
};

// The full duration text with every fractional digit: hours, minutes and
// seconds from one second up; one of ms, µs (micro sign) or ns below; "0s".
std::string DurationText(int64_t ns);

// A moment, printed as its age.
struct PrettyAge {
  using Clock = std::chrono::system_clock;
  Clock::time_point t;

  PrettyAge() = default;
  explicit PrettyAge(Clock::time_point moment) : t(moment) {}

  // "0" under one second; otherwise up to three components of y (360 days),
  // mo (30 days), w, d, h, m, s, each taken only when the remainder is
  // strictly above its size (so one hour and five seconds is "60m5s", a year
  // and five seconds "1y5s"). An age of exactly one second prints "1s".
  // `now` is the clock reading to measure against.
  std::string String(Clock::time_point now = Clock::now()) const;
};

}  // namespace state::common
