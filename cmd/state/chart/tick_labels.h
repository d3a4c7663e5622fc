// Tick label formats the charts share.
#pragma once

#include <string>

#include "cmd/state/chart/chart.h"

namespace state::cmd::state::chart {

// The value in millions with the given decimals and "m": 9500000 is
// "9.500m" with 3 decimals.
TickFormatter Millions(int decimals);

// The value in KiB, cut towards zero, and " kB": 1536 is "1 kB".
std::string KiloBytes(double value);

}  // namespace state::cmd::state::chart
