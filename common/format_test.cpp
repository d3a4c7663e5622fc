/*
 * Checks the size, duration and age printers against tables of values and exact texts. The rows
 * include values exactly on a threshold and just above it, where the strict comparisons change the
 * unit. Ages are measured against one saved clock reading, so the results do not depend on when
 * the test runs.
 */
#include "common/format.h"

#include <gtest/gtest.h>

#include <limits>

namespace state::common {
namespace {

// 1025 / 1024 is about 1.00098, hence 1.00 KiB for a value just past the threshold.
TEST(StorageSize, Thresholds) {
  const std::tuple<double, std::string_view, std::string_view> cases[] = {
      {0, "0.00 B", "0.00B"},
      {1024, "1024.00 B", "1024.00B"},
      {1025, "1.00 KiB", "1.00KiB"},
      {1536, "1.50 KiB", "1.50KiB"},
      {1048576, "1024.00 KiB", "1024.00KiB"},
      {1048577, "1.00 MiB", "1.00MiB"},
      {1073741824.0 * 3, "3.00 GiB", "3.00GiB"},
      {1099511627776.0, "1024.00 GiB", "1024.00GiB"},
      {1099511627776.0 * 2.5, "2.50 TiB", "2.50TiB"},
  };
  for (const auto& [v, s, term] : cases) {
    EXPECT_EQ(StorageSize(v).String(), s) << v;
    EXPECT_EQ(StorageSize(v).TerminalString(), term) << v;
  }
}

TEST(PrettyDuration, CutsFirstFraction) {
  using namespace std::chrono_literals;
  // The lowest int64_t has a magnitude one above the highest; both end in 16.854s once the
  // fraction is cut.
  const std::pair<PrettyDuration, std::string_view> cases[] = {
      {PrettyDuration(1234567890), "1.234s"},
      {PrettyDuration(1500ms), "1.5s"},
      {PrettyDuration(12345600), "12.345ms"},
      {PrettyDuration(1h + 2min + 3456780us), "1h2m3.456s"},
      {PrettyDuration(1h), "1h0m0s"},
      {PrettyDuration(61s), "1m1s"},
      {PrettyDuration(0), "0s"},
      {PrettyDuration(999), "999ns"},
      {PrettyDuration(1500), "1.5\u00b5s"},
      {PrettyDuration(1234567), "1.234ms"},
      {PrettyDuration(-2500ms), "-2.5s"},
      {PrettyDuration(-1), "-1ns"},
      {PrettyDuration(std::numeric_limits<int64_t>::min()), "-2562047h47m16.854s"},
      {PrettyDuration(std::numeric_limits<int64_t>::max()), "2562047h47m16.854s"},
  };
  for (const auto& [d, want] : cases) EXPECT_EQ(d.String(), want) << d.ns;
  EXPECT_EQ(DurationText(1234567890), "1.23456789s");
  // The uncut text shows the final 808, a magnitude that int64_t itself cannot hold.
  EXPECT_EQ(DurationText(std::numeric_limits<int64_t>::min()), "-2562047h47m16.854775808s");
}

TEST(PrettyAge, Components) {
  using namespace std::chrono;
  using namespace std::chrono_literals;
  const auto now = PrettyAge::Clock::now();
  const hours day(24);
  // One hour is not above the hour unit, so it prints as 60m; 1 ns more selects the hour, and the
  // leftover is too small to print.
  const std::pair<PrettyAge::Clock::duration, std::string_view> cases[] = {
      {500ms, "0"},
      {-5s, "0"},
      {duration_cast<PrettyAge::Clock::duration>(999999999ns), "0"},
      {1s, "1s"},
      {1001ms, "1s"},
      {90s, "1m30s"},
      {1h, "60m"},
      {1h + 1ns, "1h"},
      {day * 360 + 5s, "1y5s"},
      {day * 400, "1y1mo1w"},
      {day * 3 + 2h + 1min + 7s, "3d2h1m"},
      {day * 7, "7d"},
  };
  for (const auto& [age, want] : cases) {
    EXPECT_EQ(PrettyAge(now - age).String(now), want) << age.count();
  }
}

}  // namespace
}  // namespace state::common
