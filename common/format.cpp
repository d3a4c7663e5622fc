// Size, duration and age printers.
#include "common/format.h"

#include <fmt/format.h>

#include <array>
#include <string_view>

namespace state::common {

namespace {

// Tests the largest unit first and lets the first match win. 1048576 is not above kMiB but is
// above kKiB, so it prints as 1024.00 KiB; zero and negative values fall through to bytes.
std::string SizeText(double v, std::string_view sep) {
  constexpr double kKiB = 1024, kMiB = kKiB * 1024, kGiB = kMiB * 1024, kTiB = kGiB * 1024;
  if (v > kTiB) return fmt::format("{:.2f}{}TiB", v / kTiB, sep);
  if (v > kGiB) return fmt::format("{:.2f}{}GiB", v / kGiB, sep);
  if (v > kMiB) return fmt::format("{:.2f}{}MiB", v / kMiB, sep);
  if (v > kKiB) return fmt::format("{:.2f}{}KiB", v / kKiB, sep);
  return fmt::format("{:.2f}{}B", v, sep);
}

// "int[.frac]" of v / unit, the fraction with `digits` places and its
// trailing zeros removed.
std::string Scaled(uint64_t v, uint64_t unit, int digits) {
  std::string s = std::to_string(v / unit);
  uint64_t frac = v % unit;
  if (frac == 0) return s;
  // Padding to digits places keeps leading zeros: 1005000 ns in ms leaves 5000, padded to 005000
  // and trimmed to give 1.005. digits has to match the power of ten in unit. frac is not 0 here,
  // so the trimming stops at a non-zero digit.
  std::string f = fmt::format("{:0{}}", frac, digits);
  while (f.back() == '0') f.pop_back();
  return s + "." + f;
}

}  // namespace

std::string StorageSize::String() const { return SizeText(value, " "); }
std::string StorageSize::TerminalString() const { return SizeText(value, ""); }

std::string DurationText(int64_t ns) {
  if (ns == 0) return "0s";
  // The magnitude in unsigned arithmetic, so the most negative value works.
  uint64_t u = ns < 0 ? uint64_t{0} - static_cast<uint64_t>(ns) : static_cast<uint64_t>(ns);
  std::string s = ns < 0 ? "-" : "";
  constexpr uint64_t kUs = 1000, kMs = 1000 * kUs, kSec = 1000 * kMs;
  if (u < kUs) return s + std::to_string(u) + "ns";
  if (u < kMs) return s + Scaled(u, kUs, 3) + "\u00b5s";
  if (u < kSec) return s + Scaled(u, kMs, 6) + "ms";
  uint64_t secs = u / kSec;
  // 3723 s gives h = 1 and m = 62 % 60 = 2, leaving 3 s for the last part.
  uint64_t h = secs / 3600, m = secs / 60 % 60;
  if (h > 0) s += std::to_string(h) + "h";
  if (h > 0 || m > 0) s += std::to_string(m) + "m";
  return s + Scaled(secs % 60 * kSec + u % kSec, kSec, 9) + "s";
}

std::string PrettyDuration::String() const {
  std::string s = DurationText(ns);
  // The first "." followed by digits: keep the point and three digits.
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '.' || i + 1 >= s.size() || s[i + 1] < '0' || s[i + 1] > '9') continue;
    size_t end = i + 1;
    while (end < s.size() && s[end] >= '0' && s[end] <= '9') ++end;
    // end - i counts the point as well, so 4 means three digits. 1.23456789s loses 56789 and
    // becomes 1.234s: the digits are cut, not rounded.
    if (end - i > 4) s.erase(i + 4, end - (i + 4));
    break;
  }
  return s;
}

std::string PrettyAge::String(Clock::time_point now) const {
  using std::chrono::hours;
  using std::chrono::nanoseconds;
  using std::chrono::seconds;
  struct Unit {
    nanoseconds size;
    std::string_view symbol;
  };
  // Sizes must descend, as each unit works on the remainder the larger ones left.
  static constexpr std::array<Unit, 7> kUnits = {{
      {hours(24 * 360), "y"},
      {hours(24 * 30), "mo"},
      {hours(24 * 7), "w"},
      {hours(24), "d"},
      {hours(1), "h"},
      {std::chrono::minutes(1), "m"},
      {seconds(1), "s"},
  }};
  nanoseconds diff = std::chrono::duration_cast<nanoseconds>(now - t);
  // A moment later than now gives a negative diff and also ends here.
  if (diff < seconds(1)) return "0";
  std::string out;
  int components = 0;
  for (const Unit& u : kUnits) {
    if (diff <= u.size) continue;
    out += std::to_string(diff / u.size);
    out += u.symbol;
    diff %= u.size;
    // Skipped units do not count. 400 days gives 1y, 1mo and 1w, and the 3 days left are dropped.
    if (++components == 3) break;
  }
  // Exactly one second exceeds no unit.
  return out.empty() ? "1s" : out;
}

}  // namespace state::common
