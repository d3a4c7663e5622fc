// Pieces the tool's charts share: tick label formats and the frame of a
// chart over block numbers.
#pragma once

#include <string>

#include "cmd/state/chart/chart.h"

namespace state::cmd::state::chart {

// The value in millions with the given decimals and "m": 9500000 is
// "9.500m" with 3 decimals.
TickFormatter Millions(int decimals);

// The value in KiB, cut towards zero, and " kB": 1536 is "1 kB".
std::string KiloBytes(double value);

// A 1280 x 720 chart with 50 pixels free at the top and an X axis of block
// numbers: "Blocks, million", labels Millions(3), a grey grid of width 1.
Chart BlockChart();

}  // namespace state::cmd::state::chart
