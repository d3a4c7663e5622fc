// Turns a chart description (chart.h) into a PNG image with cairo, and
// writes images to files.
//
// The picture: a white canvas; the plot's rectangle inside the padding,
// leaving room for tick labels and axis names (DejaVu Sans); major grid
// lines; then the filled areas, the lines (antialiased, round joins; a lone
// point is a dot), the axis lines with tick marks and labels, the axis
// names, and last the legend in a thin box at the plot's top left. Series
// are clipped to the plot.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "cmd/state/chart/chart.h"
#include "common/errors/error.h"

namespace state::cmd::state::chart {

using common::errors::Error;

// The chart as an 8-bit RGBA PNG of chart.width x chart.height. A cairo
// failure comes back as an error naming the step; so does a canvas too small
// for its labels.
std::pair<std::vector<uint8_t>, Error> RenderPNG(const Chart& chart);

// Writes bytes to path, created with mode 0644 (less the umask) or
// truncated. When a write fails, a regular file is emptied and, unless the
// path is a symbolic link, removed, so that no partial image is left.
Error WriteImage(const std::string& path, std::span<const uint8_t> bytes);

}  // namespace state::cmd::state::chart
