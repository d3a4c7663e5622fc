/*
 * Checks the chart scales, tick labels, PNG rendering and image writing against worked-out
 * results. The scale and label tests are tables of inputs and expected values. The rendering tests
 * build a Chart, several of them from TwoLines, decode the PNG that RenderPNG returns and count
 * pixels near a given colour instead of comparing with a stored picture. The writing tests use a
 * temporary directory, and the one for a write cut short runs in a child process because it lowers
 * a process-wide limit.
 */
#include "cmd/state/chart/render.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>

#include "cmd/state/chart/chart_parts.h"
#include "cmd/state/chart/chart_testing.h"
#include "cmd/state/stateless/files_testing.h"

namespace state::cmd::state::chart {
namespace {

using ::state::cmd::state::testing::Slurp;
using ::state::cmd::state::testing::TempDir;

std::string Text(const Error& err) { return fmt::format("{}", err); }

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The step is 1, 2 or 5 times a power of ten, counted in units. [0, 10] takes step 1 and 11 ticks,
// while [0, 11] goes to step 2 and ends at 10, inside the range. With unit 1024 the step is 500 *
// 1024, round in kilobytes rather than bytes. In the last case hi - lo overflows a double, and the
// result is step 0 without ticks.
TEST(TicksFor, OneTwoFiveStepsOfTheUnit) {
  struct Case {
    double lo, hi, unit;
    double step;
    std::vector<double> ticks;
  } cases[] = {
      {0, 1, 1, 0.1, {0, .1, .2, .3, .4, .5, .6, .7, .8, .9, 1}},
      {0, 10, 1, 1, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {0, 11, 1, 2, {0, 2, 4, 6, 8, 10}},
      {3, 97, 1, 10, {10, 20, 30, 40, 50, 60, 70, 80, 90}},
      {-1, 1, 1, 0.2, {-1, -.8, -.6, -.4, -.2, 0, .2, .4, .6, .8, 1}},
      {9.1e6, 9.5e6, 1, 5e4, {9.1e6, 9.15e6, 9.2e6, 9.25e6, 9.3e6, 9.35e6, 9.4e6, 9.45e6, 9.5e6}},
      {0,
       4000 * 1024.0,
       1024,
       500 * 1024.0,
       {0, 500 * 1024.0, 1000 * 1024.0, 1500 * 1024.0, 2000 * 1024.0, 2500 * 1024.0, 3000 * 1024.0,
        3500 * 1024.0, 4000 * 1024.0}},
      {-1.5e308, 1.5e308, 1, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("[{}, {}] in {}", c.lo, c.hi, c.unit));
    const AxisScale s = TicksFor(c.lo, c.hi, c.unit);
    EXPECT_EQ(s.lo, c.lo);
    EXPECT_EQ(s.hi, c.hi);
    EXPECT_DOUBLE_EQ(s.step, c.step);
    ASSERT_EQ(s.ticks.size(), c.ticks.size());
    // The tolerance scales with hi, which is positive in each case, so ticks near 9e6 aren't held
    // to the absolute precision of those near 1.
    for (size_t i = 0; i < s.ticks.size(); ++i) EXPECT_NEAR(s.ticks[i], c.ticks[i], 1e-9 * c.hi);
    // -0 compares equal to 0 and passes the check above; the sign bit alone tells them apart.
    for (double t : s.ticks) EXPECT_FALSE(std::signbit(t) && t == 0) << "no -0 tick";
  }
}

Series Points(std::vector<double> x, std::vector<double> y, YAxisId axis = YAxisId::kPrimary) {
  Series s;
  s.x = std::move(x);
  s.y = std::move(y);
  s.yAxis = axis;
  return s;
}

// Without data the span is 0 to 1. A single value gets room on both sides: 5 becomes 2.5 to 7.5,
// and 0 becomes -0.5 to 0.5. In the last case each coordinate is judged on its own: x = 1 counts
// although its y is infinite, and y = 4 counts although its x is NaN.
TEST(Scales, DataSpanEmptyAndSingleValues) {
  struct Case {
    const char* name;
    std::vector<Series> series;
    double xlo, xhi, ylo, yhi;
  } cases[] = {
      {"no series", {}, 0, 1, 0, 1},
      {"empty series", {Points({}, {})}, 0, 1, 0, 1},
      {"one point", {Points({5}, {0})}, 2.5, 7.5, -0.5, 0.5},
      {"Y widened to its step, X kept", {Points({3, 97}, {3, 97})}, 3, 97, 0, 100},
      {"not finite values left out", {Points({1, kNaN, 2}, {kInf, 4, 8})}, 1, 2, 4, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Chart chart;
    chart.series = c.series;
    const AxisScale x = XScale(chart), y = YScale(chart, YAxisId::kPrimary);
    EXPECT_DOUBLE_EQ(x.lo, c.xlo);
    EXPECT_DOUBLE_EQ(x.hi, c.xhi);
    EXPECT_DOUBLE_EQ(y.lo, c.ylo);
    EXPECT_DOUBLE_EQ(y.hi, c.yhi);
  }
}

TEST(Scales, EachYAxisSpansItsOwnSeries) {
  Chart chart;
  chart.yAxis2 = Axis();
  chart.series = {Points({0, 10}, {1, 2}), Points({0, 5}, {100, 300}, YAxisId::kSecondary)};
  // Wider than both other series on either coordinate, so if hidden series counted, the X and
  // primary Y limits below would change.
  Series hidden = Points({-50, 50}, {-1000, 1000});
  hidden.shown = false;
  chart.series.push_back(hidden);
  EXPECT_DOUBLE_EQ(XScale(chart).lo, 0);
  EXPECT_DOUBLE_EQ(XScale(chart).hi, 10);
  EXPECT_DOUBLE_EQ(YScale(chart, YAxisId::kPrimary).lo, 1);
  EXPECT_DOUBLE_EQ(YScale(chart, YAxisId::kPrimary).hi, 2);
  EXPECT_DOUBLE_EQ(YScale(chart, YAxisId::kSecondary).lo, 100);
  EXPECT_DOUBLE_EQ(YScale(chart, YAxisId::kSecondary).hi, 300);
}

TEST(TickLabels, MillionsAndKiloBytes) {
  struct Case {
    std::string got, want;
  } cases[] = {
      {Millions(3)(9.5e6), "9.500m"},
      {Millions(3)(0), "0.000m"},
      {Millions(2)(2.5e6), "2.50m"},
      {KiloBytes(1536), "1 kB"},
      {KiloBytes(1023), "0 kB"},
      {KiloBytes(-1536), "-1 kB"},
      {KiloBytes(1e30), "9223372036854775807 kB"},
      {KiloBytes(-kInf), "-9223372036854775808 kB"},
      {KiloBytes(kNaN), "0 kB"},
      {Axis().Label(0.30000000000000004), "0.3"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

// The span borrows the string's storage; a temporary argument lasts just until the end of the full
// expression, enough for a direct WriteImage call.
std::span<const uint8_t> Bytes(const std::string& s) {
  return std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

// A stateless-style chart: two noisy lines on one axis, thin default strokes.
Chart TwoLines(bool legend) {
  Chart c;
  c.padding.top = 50;
  c.legend = legend;
  c.yAxis.labelRotation = 45;
  c.xAxis.gridShown = c.yAxis.gridShown = true;
  Series a, b;
  a.stroke = {217, 0, 116, 255};
  b.stroke = {0, 116, 217, 255};
  // a swings between 900 and 1100 while b climbs from 200 to 599.9, so on a shared axis the lines
  // never cross or hide each other.
  for (int i = 0; i < 4000; ++i) {
    a.x.push_back(i);
    b.x.push_back(i);
    a.y.push_back(1000 + 100 * std::sin(i / 200.0));
    b.y.push_back(200 + i / 10.0);
  }
  c.series = {a, b};
  return c;
}

TEST(RenderPNG, AnRGBAImageOfTheChartsSizeWithEachSeriesColour) {
  for (bool legend : {true, false}) {
    SCOPED_TRACE(legend ? "with a legend" : "without a legend");
    const Chart chart = TwoLines(legend);
    auto [png, err] = RenderPNG(chart);
    ASSERT_FALSE(err) << Text(err);
    const testing::Image img = testing::DecodePNG(png);
    ASSERT_TRUE(img.ok) << img.error;
    EXPECT_EQ(img.width, 1280u);
    EXPECT_EQ(img.height, 720u);
    EXPECT_EQ(img.bitDepth, 8);
    EXPECT_TRUE(img.colorType == PNG_COLOR_TYPE_RGBA || img.colorType == PNG_COLOR_TYPE_RGB);
    EXPECT_EQ(img.At(0, 0), (Color{255, 255, 255, 255})) << "a white canvas";
    for (const Series& s : chart.series) {
      // Lines, not only the legend's swatches: near-full coverage in the
      // plot's right half, away from the legend.
      EXPECT_GT(testing::CountNear(img, s.stroke, 24, {.x0 = 640}), 300u);
    }
    EXPECT_GT(testing::CountNear(img, kGrey, 0), 500u) << "the grey grid";
  }
}

TEST(RenderPNG, EmptyAndOddChartsStillDraw) {
  Chart none;
  Chart empty;
  empty.series = {Points({}, {})};
  Chart lone;
  // A legend swatch has the stroke's colour and would satisfy the dot count below even if no dot
  // were drawn.
  lone.legend = false;
  lone.series = {Points({5}, {5})};
  lone.series[0].stroke = {0, 116, 217, 255};
  Chart filled = TwoLines(false);
  filled.series[1].fill = Color{0, 116, 217, 100};
  // The gap splits the series into two runs, 0 to 9 and 11 to 3999, each filled and stroked
  // separately.
  filled.series[1].y[10] = kNaN;
  filled.yAxis2 = Axis();
  // With the other series on the right axis, the left one starts near 200. Zero lies below that,
  // so the fill's base is clamped to the bottom of the plot.
  filled.series[0].yAxis = YAxisId::kSecondary;
  for (const Chart* c : {&none, &empty, &lone, &filled}) {
    auto [png, err] = RenderPNG(*c);
    ASSERT_FALSE(err) << Text(err);
    EXPECT_TRUE(testing::DecodePNG(png).ok);
  }
  const testing::Image dot = testing::DecodePNG(RenderPNG(lone).first);
  EXPECT_GT(testing::CountNear(dot, {0, 116, 217, 255}, 24), 0u) << "a lone point shows";
  const testing::Image area = testing::DecodePNG(RenderPNG(filled).first);
  // Alpha 100 over white leaves about 155 of each channel's 255, so the fill shows as roughly
  // (155, 200, 240); the tolerance of 1 absorbs rounding.
  EXPECT_GT(testing::CountNear(area, testing::OverWhite({0, 116, 217, 100}), 1), 10000u);
}

TEST(RenderPNG, ErrorsNameTheStep) {
  struct Case {
    int width, height;
    std::string error;
  } cases[] = {
      {-1, 720,
       "chart: create the image: invalid value (typically too big) for the size of the "
       "input (surface, pattern, etc.)"},
      {40000, 720,
       "chart: create the image: invalid value (typically too big) for the size of "
       "the input (surface, pattern, etc.)"},
      {60, 40, "chart: a 60x40 image leaves no room for the plot beside its labels"},
  };
  for (const Case& c : cases) {
    Chart chart = TwoLines(true);
    // The padding of 50 from TwoLines would by itself exceed the 40-pixel height; without it the
    // labels and edges are what use up the room.
    chart.padding.top = 0;
    chart.width = c.width;
    chart.height = c.height;
    auto [png, err] = RenderPNG(chart);
    EXPECT_EQ(Text(err), c.error);
    EXPECT_TRUE(png.empty());
  }
}

TEST(WriteImage, CreatesOrTruncatesAndLeavesNoPartialFile) {
  TempDir dir;
  const std::string path = dir.File("x.png");
  const std::string bytes = "\x89PNG not really";
  ASSERT_FALSE(WriteImage(path, Bytes(bytes)));
  EXPECT_EQ(testing::PermissionsOf(path), testing::UnderUmask(0644));
  // The temporary stream closes at the end of this statement, so all 100 bytes are in the file
  // before WriteImage truncates it.
  std::ofstream(path) << std::string(100, 'z');
  ASSERT_FALSE(WriteImage(path, Bytes("ab")));
  EXPECT_EQ(Slurp(path), "ab") << "truncated";

  EXPECT_EQ(Text(WriteImage(dir.File("no/x.png"), Bytes(bytes))),
            "create " + dir.File("no/x.png") + ": No such file or directory");
  // A device is neither emptied nor removed.
  EXPECT_EQ(Text(WriteImage("/dev/full", Bytes(bytes))),
            "write /dev/full: No space left on device");
  EXPECT_TRUE(std::filesystem::exists("/dev/full"));
}

// A write cut short by the file-size limit: the partial file goes; behind a
// symbolic link it is emptied and the link stays.
TEST(WriteImageDeathTest, AFailedWriteLeavesNoPartialImage) {
  TempDir dir;
  const std::string path = dir.File("x.png"), target = dir.File("target.png");
  std::ofstream(target) << "old";
  std::filesystem::create_symlink(target, dir.File("link.png"));
  const std::string big(4096, 'p');
  // EXPECT_EXIT runs this in a child, so neither the limit nor the signal setting reaches the
  // other tests. Ignoring SIGXFSZ makes write fail with an error instead of killing the process.
  // The message goes to stderr because that is where EXPECT_EXIT matches its pattern, and
  // std::exit skips local destructors, so dir isn't destroyed in the child.
  auto cutShort = [&](const std::string& p) {
    signal(SIGXFSZ, SIG_IGN);
    // The first write stores 100 of the 4096 bytes and the next one fails, so a partial file does
    // exist before the cleanup.
    const rlimit limit{100, 100};
    setrlimit(RLIMIT_FSIZE, &limit);
    const std::string err = Text(WriteImage(p, Bytes(big)));
    std::fprintf(stderr, "%s\n", err.c_str());
    std::exit(0);
  };
  EXPECT_EXIT(cutShort(path), ::testing::ExitedWithCode(0), "write .*x.png: File too large");
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EXIT(cutShort(dir.File("link.png")), ::testing::ExitedWithCode(0), "File too large");
  EXPECT_TRUE(std::filesystem::is_symlink(dir.File("link.png")));
  EXPECT_EQ(Slurp(target), "");
}

}  // namespace
}  // namespace state::cmd::state::chart
