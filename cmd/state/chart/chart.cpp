/*
 * Works out the range, step and ticks of chart axes. XScale and YScale gather the finite values of
 * the shown series through one helper, which passes their span to TicksFor; YScale then widens the
 * range to whole steps and fills the ticks again. A step of 0 means that no ticks could be made.
 */
#include "cmd/state/chart/chart.h"

#include <fmt/format.h>

#include <cmath>

namespace state::cmd::state::chart {

namespace {

// Slack for quotients that should be whole numbers but are not, after
// rounding.
constexpr double kSlack = 1e-9;

// The multiples of s.step inside [s.lo, s.hi]. The count is bounded by the
// step's rule; the guard keeps a rounding surprise from growing the list.
void FillTicks(AxisScale& s) {
  s.ticks.clear();
  // In doubles 0.3 / 0.1 comes out just under 3, and a plain floor would lose the tick at 0.3.
  const double first = std::ceil(s.lo / s.step - kSlack);
  const double last = std::floor(s.hi / s.step + kSlack);
  for (double k = first; k <= last && s.ticks.size() <= 2 * kMaxTickIntervals + 4; ++k) {
    const double t = k * s.step;
    s.ticks.push_back(t == 0 ? 0 : t);  // no "-0"
  }
}

// take returns the values a series adds to this axis, or null to leave the series out.
template <class Take>
AxisScale Spanned(const Chart& chart, double unit, Take take) {
  bool any = false;
  double lo = 0, hi = 1;
  for (const Series& s : chart.series) {
    const std::vector<double>* values = take(s);
    if (values == nullptr) continue;
    for (double v : *values) {
      if (!std::isfinite(v)) continue;
      if (!any) {
        lo = hi = v;
        any = true;
      } else {
        lo = std::min(lo, v);
        hi = std::max(hi, v);
      }
    }
  }
  if (any && lo == hi) {
    const double s = lo == 0 ? 1 : std::fabs(lo);
    lo -= s / 2;
    hi += s / 2;
  }
  return TicksFor(lo, hi, unit);
}

}  // namespace

std::string Axis::Label(double value) const {
  return tickFormatter ? tickFormatter(value) : fmt::format("{:g}", value);
}

AxisScale TicksFor(double lo, double hi, double unit) {
  AxisScale s;
  s.lo = lo;
  s.hi = hi;
  s.step = 0;
  const double span = hi / unit - lo / unit;
  // Written as a negation so that NaN is refused as well.
  if (!std::isfinite(span) || !(span > 0)) return s;
  const double magnitude = std::pow(10, std::floor(std::log10(span / kMaxTickIntervals)));
  if (!std::isfinite(magnitude) || !(magnitude > 0)) return s;
  // A span of 37 has magnitude 1: steps 1 and 2 give 37 and 18.5 intervals, and 5 gives 7.4, which
  // fits. A span of 70 needs the 10.
  for (double m : {1.0, 2.0, 5.0, 10.0}) {
    s.step = m * magnitude;
    if (span / s.step <= kMaxTickIntervals * (1 + kSlack)) break;
  }
  s.step *= unit;
  FillTicks(s);
  return s;
}

AxisScale XScale(const Chart& chart) {
  return Spanned(chart, chart.xAxis.tickUnit,
                 [](const Series& s) { return s.shown ? &s.x : nullptr; });
}

AxisScale YScale(const Chart& chart, YAxisId axis) {
  const Axis& a = axis == YAxisId::kSecondary ? *chart.yAxis2 : chart.yAxis;
  AxisScale s = Spanned(chart, a.tickUnit, [axis](const Series& v) {
    return v.shown && v.yAxis == axis ? &v.y : nullptr;
  });
  // A zero step would be divided by below.
  if (s.step == 0) return s;
  // Data from 3 to 38 has step 5 and becomes 0 to 40, so the ticks at both ends have to be added.
  s.lo = std::floor(s.lo / s.step + kSlack) * s.step;
  s.hi = std::ceil(s.hi / s.step - kSlack) * s.step;
  FillTicks(s);
  return s;
}

}  // namespace state::cmd::state::chart
