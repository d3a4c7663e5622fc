// The description of a chart: plain data that the chart builders fill in,
// tests inspect, and the renderer (render.h) turns into pixels. Nothing here
// draws.
//
// Axis ranges and ticks, the one piece of layout that is decided here:
//   - An axis spans the finite values of the series drawn against it; with
//     no such value it spans [0, 1], and a single value v spans
//     [v - s/2, v + s/2] with s = |v| (1 when v is 0).
//   - The tick step is the smallest 1, 2 or 5 times a power of ten times the
//     axis' tick unit that cuts the span into at most kMaxTickIntervals
//     intervals; the ticks are the multiples of the step inside the range.
//     (An axis labelled in KiB has the unit 1024, so its ticks fall on round
//     numbers of KiB.)
//   - The X axis keeps the data's span, so lines reach both sides of the
//     plot. Y axes are widened outward to the enclosing multiples of their
//     step, so the highest and lowest grid lines frame the data.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace state::cmd::state::chart {

struct Color {
  uint8_t r = 0, g = 0, b = 0, a = 255;
  friend bool operator==(const Color&, const Color&) = default;
};

// Grey for grid lines and axis strokes.
inline constexpr Color kGrey{110, 128, 139, 255};
// What an axis line and its texts are drawn in unless the axis says otherwise.
inline constexpr Color kAxisDefault{51, 51, 51, 255};

// The stroke width, in pixels, of a series whose width is 0.
inline constexpr double kDefaultStrokeWidth = 1.5;

inline constexpr int kMaxTickIntervals = 10;

// Turns a tick value into its label; an empty formatter prints the value
// with "{:g}".
using TickFormatter = std::function<std::string(double)>;

struct Axis {
  std::string name;
  bool nameShown = true;
  // The axis line, its tick marks and labels.
  bool shown = true;
  Color color = kAxisDefault;
  double lineWidth = 1;
  TickFormatter tickFormatter;
  // What tick steps are counted in; see the rules at the top.
  double tickUnit = 1;
  // Degrees, counter-clockwise, of the tick labels.
  double labelRotation = 0;
  // Major grid lines at the ticks, across the plot.
  bool gridShown = false;
  Color gridColor = kGrey;
  double gridWidth = 1;

  // The label of one tick value.
  std::string Label(double value) const;
};

enum class YAxisId { kPrimary, kSecondary };

struct Series {
  std::string name;
  bool shown = true;
  YAxisId yAxis = YAxisId::kPrimary;
  Color stroke;
  // Pixels; 0 stands for kDefaultStrokeWidth.
  double strokeWidth = 0;
  // The area between the line and the axis' zero (or its nearer edge) is
  // filled with this colour when set.
  std::optional<Color> fill;
  // Equal lengths; points with a value that is not finite are left out of
  // the line.
  std::vector<double> x, y;
};

struct Padding {
  double top = 0, right = 0, bottom = 0, left = 0;
};

struct Chart {
  int width = 1280, height = 720;
  // Kept free around the plot, its labels and names.
  Padding padding;
  Axis xAxis, yAxis;
  // Drawn on the right when set; its series are those with kSecondary.
  std::optional<Axis> yAxis2;
  std::vector<Series> series;
  // One line per shown series, in a thin box over the plot's top left.
  bool legend = true;
};

// What an axis spans and where its ticks are, by the rules at the top.
struct AxisScale {
  double lo = 0, hi = 1;
  double step = 0.1;
  std::vector<double> ticks;
};

// REQUIRES: yAxis is kPrimary or chart.yAxis2 is set when asking for kSecondary.
AxisScale XScale(const Chart& chart);
AxisScale YScale(const Chart& chart, YAxisId axis);

// The step and ticks for [lo, hi] with lo <= hi, both finite, in steps of
// unit (> 0). A span too wide for a double gives no ticks.
AxisScale TicksFor(double lo, double hi, double unit = 1);

}  // namespace state::cmd::state::chart
