#include "cmd/state/chart/tick_labels.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace state::cmd::state::chart {

TickFormatter Millions(int decimals) {
  return [decimals](double value) { return fmt::format("{:.{}f}m", value / 1e6, decimals); };
}

std::string KiloBytes(double value) {
  const double k = std::trunc(value / 1024);
  // A cast of a value beyond the integer's range is undefined; such ticks
  // show the nearest end.
  constexpr double kMax = 9.2e18;
  int64_t whole = 0;
  if (k >= kMax) {
    whole = std::numeric_limits<int64_t>::max();
  } else if (k <= -kMax) {
    whole = std::numeric_limits<int64_t>::min();
  } else if (!std::isnan(k)) {
    whole = static_cast<int64_t>(k);
  }
  return fmt::format("{} kB", whole);
}

}  // namespace state::cmd::state::chart
