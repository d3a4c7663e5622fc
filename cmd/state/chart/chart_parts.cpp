/*
 * Formats tick labels with fmt and fills in a chart frame whose X axis uses the millions labels;
 * it keeps no state.
 */
#include "cmd/state/chart/chart_parts.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace state::cmd::state::chart {

TickFormatter Millions(int decimals) {
  // The lambda copies decimals, so it outlives this call; the inner braces take it as the
  // precision.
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
    // NaN reaches no branch and keeps whole at 0, so it shows as "0 kB".
    whole = static_cast<int64_t>(k);
  }
  return fmt::format("{} kB", whole);
}

Chart BlockChart() {
  Chart c;
  c.width = 1280;
  c.height = 720;
  c.padding.top = 50;
  c.xAxis.name = "Blocks, million";
  c.xAxis.tickFormatter = Millions(3);
  c.xAxis.gridShown = true;
  c.xAxis.gridColor = kGrey;
  c.xAxis.gridWidth = 1;
  return c;
}

}  // namespace state::cmd::state::chart
