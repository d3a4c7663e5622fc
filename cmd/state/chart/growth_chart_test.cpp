/*
 * Tests the growth charts from line parsing and averaging up to the pixels of the written PNG. The
 * helpers are checked alone on small tables, while the chart tests first write input files into a
 * temporary directory. The charts open their files by bare name, so InDir makes that directory the
 * current one. InDir is declared after TempDir, so the old working directory is restored before
 * the TempDir object ends.
 */
#include "cmd/state/chart/growth_chart.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "cmd/state/chart/chart_testing.h"
#include "cmd/state/chart/render.h"
#include "cmd/state/stateless/files_testing.h"

namespace state::cmd::state::chart {
namespace {

using ::state::cmd::state::testing::Slurp;
using ::state::cmd::state::testing::TempDir;
using testing::InDir;

// These colours are spelled out rather than taken from the chart's palette, so a change in the
// palette makes the tests fail.
constexpr Color kBlue{0, 116, 217, 255};
constexpr Color kRed{217, 0, 116, 255};

std::string Text(const Error& err) { return fmt::format("{}", err); }

TEST(ReadData, TwoNumbersALine) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string text;
    std::vector<double> axis, values;
    std::string error;
  } cases[] = {
      {"growth rows", "1, 2, 3\n5, -1, 2\n", {1, 5}, {2, -1}, ""},
      {"blanks and CRLF", " 4 ,\t5\r\n", {4}, {5}, ""},
      {"no final line end", "7,8", {7}, {8}, ""},
      {"empty file", "", {}, {}, ""},
      {"one field", "1, 2\n3\n", {}, {}, "f line 2: want two numbers separated by a comma"},
      {"a word", "1, x\n", {}, {}, "f line 1: parsing \"x\": not a number"},
      {"an empty second field", "1,\n", {}, {}, "f line 1: parsing \"\": not a number"},
      {"a blank line", "1, 2\n\n", {}, {}, "f line 2: want two numbers separated by a comma"},
  };
  InDir in(dir.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The temporary stream closes at the end of this statement, so the text is on file before
    // readData opens it. Opening also truncates, so nothing of the previous case remains.
    std::ofstream("f") << c.text;
    auto [p, err] = readData("f");
    EXPECT_EQ(err ? Text(err) : "", c.error);
    // A failed read may still carry the rows before the broken line, so the lists are compared
    // only on success.
    if (!err) {
      EXPECT_EQ(p.axis, c.axis);
      EXPECT_EQ(p.values, c.values);
    }
  }
  EXPECT_EQ(Text(readData("none").second), "open none: No such file or directory");
}

// The sum counts the points at both ends of the span, so ones at every block do not average to 1:
// with window 1, the point at 2 keeps two values over a distance of 1 and gives 2. With window 10
// nothing is dropped, and the point at 3 gives 4 / 3.
TEST(MovingAverage, RateOverTheAxisSpan) {
  struct Case {
    std::vector<double> axis, data;
    int window;
    std::vector<double> want;
  } cases[] = {
      {{0, 1, 2, 3}, {1, 1, 1, 1}, 10, {0, 2, 1.5, 4.0 / 3}},
      // The window drops points more than a window behind.
      {{0, 1, 2, 3}, {1, 1, 1, 1}, 1, {0, 2, 2, 2}},
      {{10, 20, 40, 45}, {5, 5, 10, 1}, 20, {0, 1, 0.75, 2.2}},
      // Points on the same block span nothing.
      {{5, 5, 6}, {1, 2, 3}, 10, {0, 0, 6}},
      {{}, {}, 3, {}},
  };
  for (const Case& c : cases) {
    const std::vector<double> got = movingAverage(c.axis, c.data, c.window);
    // A wrong length stops the test here, before the loop could index past the end of want.
    ASSERT_EQ(got.size(), c.want.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_DOUBLE_EQ(got[i], c.want[i]) << i;
  }
}

// Start need not be on the axis: 6 lies between 5 and 9, so the result begins at 9, and 10 lies
// past the last point, so both lists are empty.
TEST(StartFrom, FromTheFirstPointAtOrPastStart) {
  const std::vector<double> axis = {1, 5, 9}, data = {10, 50, 90};
  struct Case {
    double start;
    std::vector<double> axis, data;
  } cases[] = {
      {0, {1, 5, 9}, {10, 50, 90}},
      {5, {5, 9}, {50, 90}},
      {6, {9}, {90}},
      {10, {}, {}},
  };
  for (const Case& c : cases) {
    const Points p = startFrom(axis, data, c.start);
    EXPECT_EQ(p.axis, c.axis) << c.start;
    EXPECT_EQ(p.values, c.data) << c.start;
  }
}

// The reporters' files: growth rows every 10 blocks, gas limits per row.
void WriteInputs(const TempDir& dir) {
  std::ofstream a(dir.File("accounts_growth.csv")), s(dir.File("storage_growth.csv"));
  for (int i = 0; i < 50; ++i) {
    // The third column is a running total, which readData ignores; the second holds the count that
    // is averaged.
    a << fmt::format("{}, {}, {}\n", i * 10, 3, 3 * (i + 1));
    s << fmt::format("{}, {}, {}\n", i * 10, 7, 7 * (i + 1));
  }
  std::ofstream g(dir.File("gas_limits.csv"));
  // A constant limit at each block from 0 to 499 keeps the expected averages easy to work out by
  // hand.
  for (int i = 0; i < 500; ++i) g << fmt::format("{}, {}\n", i, 8000000);
}

TEST(GrowthChart, SeriesAxesAndNames) {
  TempDir dir;
  WriteInputs(dir);
  InDir in(dir.path());
  struct Case {
    Growth kind;
    std::string axisName, seriesName, file;
  } cases[] = {
      {Growth::kAccounts, "Accounts created",
       "Number of accounts created per block (EOA and contracts), moving average over 100 blocks",
       "accounts_growth.png"},
      {Growth::kStorage, "Storage items created",
       "Storage items created per block, moving average over 100 blocks", "storage_growth.png"},
  };
  for (const Case& c : cases) {
    auto [chart, err] = growthChart(c.kind, 0, 100);
    ASSERT_FALSE(err) << Text(err);
    EXPECT_EQ(GrowthChartFile(c.kind), c.file);
    EXPECT_EQ(chart.width, 1280);
    EXPECT_EQ(chart.height, 720);
    EXPECT_EQ(chart.padding.top, 50);
    EXPECT_TRUE(chart.legend);
    EXPECT_EQ(chart.xAxis.name, "Blocks, million");
    EXPECT_TRUE(chart.xAxis.nameShown);
    EXPECT_TRUE(chart.xAxis.shown);
    EXPECT_EQ(chart.xAxis.Label(9.5e6), "9.500m");
    EXPECT_EQ(chart.yAxis.name, c.axisName);
    ASSERT_TRUE(chart.yAxis2);
    EXPECT_EQ(chart.yAxis2->name, "Block gas limit");
    EXPECT_EQ(chart.yAxis2->Label(12.5e6), "12.50m");
    // The blue marks the primary axis; the grid and the other axes are grey.
    EXPECT_EQ(chart.yAxis.color, kBlue);
    EXPECT_EQ(chart.xAxis.color, kGrey);
    EXPECT_EQ(chart.yAxis2->color, kGrey);
    EXPECT_TRUE(chart.xAxis.gridShown);
    EXPECT_EQ(chart.xAxis.gridColor, kGrey);
    EXPECT_TRUE(chart.yAxis.gridShown);
    EXPECT_EQ(chart.yAxis.gridColor, kGrey);
    EXPECT_FALSE(chart.yAxis2->gridShown);

    // The size is asserted first because the checks below index both series: growth comes first,
    // the gas limit second.
    ASSERT_EQ(chart.series.size(), 2u);
    const Series& growth = chart.series[0];
    EXPECT_EQ(growth.name, c.seriesName);
    EXPECT_EQ(growth.yAxis, YAxisId::kPrimary);
    EXPECT_EQ(growth.stroke, kBlue);
    EXPECT_EQ(growth.strokeWidth, 1);
    EXPECT_EQ(growth.fill, (Color{0, 116, 217, 100}));
    ASSERT_EQ(growth.y.size(), 50u);
    EXPECT_EQ(growth.y[0], 0) << "the first point spans nothing";
    // Two rows lie 10 blocks apart: (3 + 3) / 10 = 0.6 for accounts and (7 + 7) / 10 = 1.4 for
    // storage.
    EXPECT_DOUBLE_EQ(growth.y[1], c.kind == Growth::kAccounts ? 0.6 : 1.4);
    const Series& gas = chart.series[1];
    EXPECT_EQ(gas.name, "Block gas limit, moving average over 100 blocks");
    EXPECT_EQ(gas.yAxis, YAxisId::kSecondary);
    EXPECT_EQ(gas.stroke, kRed);
    EXPECT_FALSE(gas.fill);
    ASSERT_EQ(gas.y.size(), 500u);
    EXPECT_EQ(gas.y[0], 0);
    // Rows 0 and 1 add up to 16 million over a distance of one block.
    EXPECT_DOUBLE_EQ(gas.y[1], 16e6) << "averaged over row numbers";
    // A point exactly one window behind is kept, so rows 399 to 499 count: 101 values over a span
    // of 100.
    EXPECT_DOUBLE_EQ(gas.y[499], 101 * 8e6 / 100);
  }
}

TEST(GrowthChart, StartCutsBothSeries) {
  TempDir dir;
  WriteInputs(dir);
  InDir in(dir.path());
  auto [from, err] = growthChart(Growth::kAccounts, 250, 1024);
  ASSERT_FALSE(err);
  EXPECT_EQ(from.series[0].x.front(), 250);
  // Growth rows stand at every tenth block, so 250 to 490 leaves 25 of them.
  EXPECT_EQ(from.series[0].x.size(), 25u);
  EXPECT_EQ(from.series[1].x.front(), 250);
  // A start past all the data is not an error: the chart comes back with both series present but
  // empty.
  auto [past, perr] = growthChart(Growth::kAccounts, 100000, 1024);
  ASSERT_FALSE(perr);
  for (const Series& s : past.series) {
    EXPECT_TRUE(s.x.empty());
    EXPECT_TRUE(s.y.empty());
  }
  auto [png, rerr] = RenderPNG(past);
  EXPECT_FALSE(rerr) << "empty series still draw";
}

TEST(GrowthChart, FailuresNameTheirCause) {
  TempDir dir;
  InDir in(dir.path());
  // The directory is still empty here, so a window check made after reading would show up as a
  // missing-file error instead.
  for (int window : {0, -1, -1024}) {
    EXPECT_EQ(Text(growthChart(Growth::kAccounts, 0, window).second), "window should be >= 1")
        << "refused before any file is read";
  }
  EXPECT_EQ(Text(growthChart(Growth::kStorage, 0, 10).second),
            "open storage_growth.csv: No such file or directory; the stateGrowth command writes it "
            "into the working directory");
  // With the growth file in place, reading gets as far as the gas limits, and the hint names the
  // other command.
  std::ofstream("accounts_growth.csv") << "1, 2, 3\n";
  EXPECT_EQ(Text(growthChart(Growth::kAccounts, 0, 10).second),
            "open gas_limits.csv: No such file or directory; the gasLimits command writes it into "
            "the working directory");
  // The semicolon leaves the second line without a comma, and the error must name that file and
  // line.
  std::ofstream("gas_limits.csv") << "0, 1\n1; 2\n";
  EXPECT_EQ(Text(growthChart(Growth::kAccounts, 0, 10).second),
            "gas_limits.csv line 2: want two numbers separated by a comma");
}

// EXPECT_EXIT runs each call in a child process, so the exit does not end the test. The pattern
// need only match part of the error output, which is why the storage case can leave out the hint
// about the command.
TEST(StateGrowthChartDeathTest, FailuresAreFatal) {
  TempDir dir;
  InDir in(dir.path());
  EXPECT_EXIT(StateGrowthChart1(0, -5), ::testing::ExitedWithCode(1),
              "Fatal: window should be >= 1");
  EXPECT_EXIT(StateGrowthChart2(0, 1024), ::testing::ExitedWithCode(1),
              "Fatal: open storage_growth.csv: No such file or directory");
  // The child shares the file system, so an image it had left behind would be seen here.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "accounts_growth.png"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "storage_growth.png"));
}

TEST(StateGrowthChart, WritesTheImage) {
  TempDir dir;
  WriteInputs(dir);
  InDir in(dir.path());
  // Each drawing function is paired with the file it must write, so both kinds go through the same
  // checks.
  for (auto [draw, file] : {std::pair{&StateGrowthChart1, "accounts_growth.png"},
                            std::pair{&StateGrowthChart2, "storage_growth.png"}}) {
    draw(0, 100);
    // The expected mode passes through the current umask, so the check holds under whatever umask
    // the tests run with.
    EXPECT_EQ(testing::PermissionsOf(file), testing::UnderUmask(0644)) << file;
    const testing::Image img = testing::DecodePNGFile(file);
    ASSERT_TRUE(img.ok) << img.error;
    EXPECT_EQ(img.width, 1280u);
    EXPECT_EQ(img.height, 720u);
    // A tolerance of 0 asks for pixels of the exact line colour, not blends with what lies
    // beneath.
    EXPECT_GT(testing::CountNear(img, kBlue, 0), 0u);
    EXPECT_GT(testing::CountNear(img, kRed, 0), 0u);
    // Nothing else on the chart is red: the line at half cover or more, on
    // white or on the light blue of the area.
    EXPECT_GT(testing::CountWhere(img, {.x0 = 640},
                                  [](Color p) { return p.r > 180 && p.g < 110 && p.b < 190; }),
              400u)
        << "the gas limit's line";
    // Opacity 100 over white turns the blue into 155, 200, 240; the tolerance of 1 leaves room for
    // rounding in the renderer.
    EXPECT_GT(testing::CountNear(img, testing::OverWhite({0, 116, 217, 100}), 1), 1000u)
        << "the filled area";
  }
}

}  // namespace
}  // namespace state::cmd::state::chart
