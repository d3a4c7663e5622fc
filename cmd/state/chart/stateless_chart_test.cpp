/*
 * Tests the way from CSV text to PNG file stage by stage: parsing, moving averages, building the
 * chart, then whole statistics files. The early tests work on values in memory, the later ones on
 * files in a TempDir of their own. Warnings are captured in string streams and compared in full,
 * with filter messages expected on out and short-data messages on err. Random data appears in one
 * test alone; the others use numbers whose results can be worked out by hand.
 */
#include "cmd/state/chart/stateless_chart.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <random>
#include <sstream>

#include "cmd/state/chart/chart_testing.h"
#include "cmd/state/stateless/files_testing.h"

namespace state::cmd::state::chart {
namespace {

using ::state::cmd::state::testing::Slurp;
using ::state::cmd::state::testing::TempDir;
using testing::WriteCsv;

// The colours two series get from a start colour of 1, which many of the cases pass.
constexpr Color kRed = chartColors[1];
constexpr Color kBlue = chartColors[2];

std::string Text(const Error& err) { return fmt::format("{}", err); }

// Runs readCsv over the bytes of text, which must stay alive for the call; the returned Table
// holds strings and numbers of its own.
std::pair<Table, Error> ReadText(std::string_view text, uint64_t from) {
  common::io::SpanReader in(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  return readCsv(in, from);
}

// Pins which inputs are errors and which merely end the data. A field that is not a number fails,
// while a short row or a stray quote in a data record stops the reading with no error. Rows in
// messages count from 1 after the header, so the x in "3,x" is at row 2, column 2.
TEST(ReadCsv, HeaderRowsAndWhereReadingStops) {
  using Columns = std::vector<std::vector<double>>;
  // The expected data is listed by column, not by row: the lines "1,2" and "3.5,-4e3" become {1,
  // 3.5} and {2, -4000}. An empty error string stands for success.
  struct Case {
    const char* name;
    std::string in;
    uint64_t from;
    std::vector<std::string> header;
    Columns data;
    std::string error;
  } cases[] = {
      {"rows", "a,b\n1,2\n3.5,-4e3\n", 0, {"a", "b"}, {{1, 3.5}, {2, -4000}}, ""},
      {"header only", "a,b,c\n", 0, {"a", "b", "c"}, {{}, {}, {}}, ""},
      {"empty input", "", 0, {}, {}, "csv: no header: the input is empty"},
      {"header quote left open",
       "a,\"b\n",
       0,
       {"a"},
       {},
       "csv: record 1: a quoted field is still open at the end of the input"},
      {"another field count ends the data", "a,b\n1,2\n3\n4,5\n", 0, {"a", "b"}, {{1}, {2}}, ""},
      {"a record that cannot be read ends the data",
       "a,b\n1,2\n3,4\"\n5,6\n",
       0,
       {"a", "b"},
       {{1}, {2}},
       ""},
      {"quoted fields", "\"block,num\",\"y\"\n\"7\",8\n", 0, {"block,num", "y"}, {{7}, {8}}, ""},
      {"from 0 and 1 keep all", "a\n1\n2\n3\n", 1, {"a"}, {{1, 2, 3}}, ""},
      {"from skips the rows below it", "a\n1\n2\n3\n", 3, {"a"}, {{3}}, ""},
      {"from past the end", "a\n1\n", 5, {"a"}, {{}}, ""},
      {"a word",
       "a,b\n1,2\n3,x\n5,6\n",
       0,
       {"a", "b"},
       {{1}, {2}},
       "csv: data row 2, column 2: parsing \"x\": not a number"},
      {"a blank in a number",
       "a\n 1\n",
       0,
       {"a"},
       {{}},
       "csv: data row 1, column 1: parsing \" 1\": not a number"},
      {"a word in a skipped row is never read", "a\nx\n2\n", 2, {"a"}, {{2}}, ""},
      {"out of range",
       "a\n1e999\n",
       0,
       {"a"},
       {{}},
       "csv: data row 1, column 1: parsing \"1e999\": value out of range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [t, err] = ReadText(c.in, c.from);
    // The table is compared even when an error is expected, because a failed read still returns
    // the header and the rows kept before the failure.
    EXPECT_EQ(t.header, c.header);
    EXPECT_EQ(t.data, c.data);
    EXPECT_EQ(err ? Text(err) : "", c.error);
  }
}

// A window as long as the list leaves one mean, 10 / 4 = 2.5. An empty list is too short even for
// a window of 1, so it gives the message and no values.
TEST(SeriesToMovingAvgs, MeansOverTheWindowOrRawValues) {
  struct Case {
    std::vector<double> values;
    int window;
    std::vector<double> want;
    std::string message;
  } cases[] = {
      {{1, 2, 3, 4}, 2, {1.5, 2.5, 3.5}, ""},
      {{1, 2, 3, 4}, 4, {2.5}, ""},
      {{1, 2, 3, 4}, 1, {1, 2, 3, 4}, ""},
      {{1, 2, 3},
       4,
       {1, 2, 3},
       "len of data is too short for sliding avgs: 3, will use raw data\n"},
      {{}, 1024, {}, "len of data is too short for sliding avgs: 0, will use raw data\n"},
      {{}, 1, {}, "len of data is too short for sliding avgs: 0, will use raw data\n"},
  };
  for (const Case& c : cases) {
    std::ostringstream err;
    EXPECT_EQ(seriesToMovingAvgs(c.values, c.window, err), c.want) << c.window;
    EXPECT_EQ(err.str(), c.message);
  }
}

// Compares the running sum with a direct sum over each sampled window. The seed changes from run
// to run and is put in the trace, so a failure shows which data caused it.
TEST(SeriesToMovingAvgs, RunningSumMatchesEachWindowsMean) {
  const uint32_t seed = std::random_device{}();
  SCOPED_TRACE(fmt::format("seed {}", seed));
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> value(0, 1e7);
  std::vector<double> values(3000);
  // Whole numbers up to 1e7 keep even the sum of all 3000 exact in a double, so the comparison is
  // not blurred by errors piling up in the running sum.
  for (double& v : values) v = std::round(value(rng));
  for (int window : {1, 7, 1024, 3000}) {
    std::ostringstream err;
    const std::vector<double> means = seriesToMovingAvgs(values, window, err);
    // A window of 1024 leaves 3000 - 1024 + 1 = 1977 means, and one of 3000 leaves a single mean.
    ASSERT_EQ(means.size(), values.size() - static_cast<size_t>(window) + 1);
    // A direct sum costs a whole window, so only every 97th mean is checked. Index 0 is among
    // them, which covers the window of 3000.
    for (size_t i = 0; i < means.size(); i += 97) {
      double sum = 0;
      for (int k = 0; k < window; ++k) sum += values[i + static_cast<size_t>(k)];
      EXPECT_NEAR(means[i], sum / window, 1e-6) << "window " << window << " mean " << i;
    }
  }
}

TEST(SeriesToMovingAvgsDeathTest, WindowBelowOneIsFatal) {
  for (int window : {0, -3}) {
    std::ostringstream err;
    // EXPECT_DEATH makes the call in a child process, so the fatal exit does not end the test
    // program, and matches the message against what the child wrote to stderr.
    EXPECT_DEATH(seriesToMovingAvgs({1, 2}, window, err), "window should be >= 1");
  }
}

// Only {2} is shorter than the window of 2, so it alone comes back unchanged and adds a message;
// its neighbours are still averaged.
TEST(DataToMovingAvgs, EachListInOrderWithOneMessagePerShortList) {
  std::ostringstream err;
  const std::vector<std::vector<double>> data = {{1, 3, 5}, {2}, {10, 20}};
  EXPECT_EQ(dataToMovingAvgs(data, 2, err), (std::vector<std::vector<double>>{{2, 4}, {2}, {15}}));
  EXPECT_EQ(err.str(), "len of data is too short for sliding avgs: 1, will use raw data\n");
}

// The part of a Series that the filter and palette decide, kept apart from its points so that
// expected results stay short.
struct Drawn {
  std::string name;
  Color stroke;
};

std::vector<Drawn> SeriesOf(const Chart& c) {
  std::vector<Drawn> d;
  for (const Series& s : c.series) d.push_back({s.name, s.stroke});
  return d;
}

// Lets EXPECT_EQ compare whole vectors of Drawn, so the order and number of the series are checked
// along with their names and colours.
bool operator==(const Drawn& a, const Drawn& b) { return a.name == b.name && a.stroke == b.stroke; }

// GoogleTest finds this function by its name and uses it to show a mismatch in readable form.
// Alpha is left out, so colours that differ only there print alike.
void PrintTo(const Drawn& d, std::ostream* os) {
  *os << d.name << " (" << int(d.stroke.r) << "," << int(d.stroke.g) << "," << int(d.stroke.b)
      << ")";
}

// Colours follow the order of the filter, not of the columns, and an ignored value uses none: {-1,
// 0} from colour 3 gives the first column colour 3. A column listed twice is drawn twice in two
// colours. A filter with no usable value gives a chart without series and no error, since only an
// empty filter stands for every column.
TEST(MakeChart, FilterAndColours) {
  const std::vector<double> x = {1, 2};
  const std::vector<std::vector<double>> ys = {{10, 11}, {20, 21}};
  const std::vector<std::string> names = {"maxTrieSize", "witnessesSize"};
  struct Case {
    std::vector<int> filter;
    int startColor;
    std::vector<Drawn> want;
    std::string out;
  } cases[] = {
      {{}, 1, {{"maxTrieSize", kRed}, {"witnessesSize", kBlue}}, ""},
      {{1, 7}, 1, {{"witnessesSize", kRed}}, "invalid filter value found: 7, ignoring\n"},
      {{-1, 0}, 3, {{"maxTrieSize", chartColors[3]}}, "invalid filter value found: -1, ignoring\n"},
      {{1, 0, 1},
       0,
       {{"witnessesSize", chartColors[0]}, {"maxTrieSize", kRed}, {"witnessesSize", kBlue}},
       ""},
      {{2}, 1, {}, "invalid filter value found: 2, ignoring\n"},
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    auto [chart, err] = makeChart(x, ys, names, c.startColor, c.filter, out);
    ASSERT_FALSE(err) << Text(err);
    EXPECT_EQ(SeriesOf(chart), c.want);
    EXPECT_EQ(out.str(), c.out);
    for (const Series& s : chart.series) {
      EXPECT_EQ(s.x, x);
      EXPECT_TRUE(s.shown);
      EXPECT_EQ(s.strokeWidth, 0) << "the renderer's default width";
      EXPECT_FALSE(s.fill);
      EXPECT_EQ(s.yAxis, YAxisId::kPrimary);
    }
  }
}

// One empty column is enough here, because makeChart sets the axes without looking at the points.
TEST(MakeChart, GeometryAxesAndTickLabels) {
  std::ostringstream out;
  auto [c, err] = makeChart({}, {{}}, {"y"}, 1, {}, out);
  ASSERT_FALSE(err);
  EXPECT_EQ(c.width, 1280);
  EXPECT_EQ(c.height, 720);
  EXPECT_EQ(c.padding.top, 50);
  EXPECT_TRUE(c.legend);
  EXPECT_FALSE(c.yAxis2);

  // The name is still set although it is not shown: makeChart changes nameShown and leaves the
  // name from BlockChart as it is.
  EXPECT_EQ(c.xAxis.name, "Blocks, million");
  EXPECT_FALSE(c.xAxis.nameShown);
  EXPECT_TRUE(c.xAxis.shown);
  EXPECT_TRUE(c.xAxis.gridShown);
  EXPECT_EQ(c.xAxis.gridColor, (Color{110, 128, 139, 255}));
  EXPECT_EQ(c.xAxis.gridWidth, 1);
  EXPECT_EQ(c.xAxis.Label(9.5e6), "9.500m");
  EXPECT_EQ(c.xAxis.Label(0), "0.000m");

  EXPECT_EQ(c.yAxis.name, "kBytes");
  EXPECT_TRUE(c.yAxis.nameShown);
  EXPECT_TRUE(c.yAxis.shown);
  EXPECT_EQ(c.yAxis.labelRotation, 45);
  EXPECT_TRUE(c.yAxis.gridShown);
  EXPECT_EQ(c.yAxis.gridColor, (Color{51, 51, 51, 255}));
  EXPECT_EQ(c.yAxis.gridWidth, 1);
  // KiloBytes cuts towards zero: 1536 / 1024 is 1.5 and gives 1, 2047 gives 1 as well, and -1536
  // gives -1 where rounding down would give -2.
  EXPECT_EQ(c.yAxis.Label(1536), "1 kB");
  EXPECT_EQ(c.yAxis.Label(2047), "1 kB");
  EXPECT_EQ(c.yAxis.Label(-1536), "-1 kB");
}

// The limit depends on the series drawn, not on the columns present. Seven columns fail unfiltered
// but pass with six filter values, and {0, 1, 1} counts as three series, which lowers the last
// start colour from 4 to 3. Start colour 6 passes with the filter {9}: that value is ignored, no
// series is left, and 6 + 0 does not exceed 6.
TEST(MakeChart, StartColourMustKeepEverySeriesInThePalette) {
  const std::vector<std::vector<double>> two = {{}, {}};
  const std::vector<std::string> twoNames = {"a", "b"};
  const std::vector<std::vector<double>> seven(7);
  const std::vector<std::string> sevenNames(7, "c");
  struct Case {
    int startColor;
    // Points at the vectors declared above, which outlive the table, so the cases share them
    // without copies.
    const std::vector<std::vector<double>>* ys;
    const std::vector<std::string>* names;
    std::vector<int> filter;
    std::string error;
  } cases[] = {
      {4, &two, &twoNames, {}, ""},
      {0, &seven, &sevenNames, {0, 1, 2, 3, 4, 5}, ""},
      {6, &two, &twoNames, {9}, ""},
      {-1,
       &two,
       &twoNames,
       {},
       "--start-color -1 is out of range: with 2 series it must be from 0 to 4 (the palette has "
       "6 colours)"},
      {5,
       &two,
       &twoNames,
       {},
       "--start-color 5 is out of range: with 2 series it must be from 0 to 4 (the palette has 6 "
       "colours)"},
      {5,
       &two,
       &twoNames,
       {0, 1, 1},
       "--start-color 5 is out of range: with 3 series it must be from 0 to 3 (the palette has 6 "
       "colours)"},
      {0,
       &seven,
       &sevenNames,
       {},
       "7 series need more colours than the palette's 6: choose at most 6 columns with --filter"},
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    auto [chart, err] = makeChart({}, *c.ys, *c.names, c.startColor, c.filter, out);
    EXPECT_EQ(err ? Text(err) : "", c.error) << c.startColor;
    if (err) {
      EXPECT_TRUE(chart.series.empty());
    }
  }
}

// A witness-database statistics file: row i (from 1) holds block 1000 + i,
// a trie size of i * 10 and a witness size of 5000 - i.
std::string WitnessStats(const TempDir& dir, int rows) {
  std::vector<std::vector<std::string>> r;
  // Each column grows or falls evenly with i, so the mean over a window equals the value at its
  // middle row, and the tests can state it as a plain number.
  for (int i = 1; i <= rows; ++i) {
    r.push_back({std::to_string(1000 + i), std::to_string(i * 10), std::to_string(5000 - i)});
  }
  const std::string path = dir.File("witness_stats.csv");
  WriteCsv(path, {"blockNum", "maxTrieSize", "witnessesSize"}, r);
  return path;
}

TEST(ChartOfStatsFile, DefaultsSmoothOverTheWindow) {
  TempDir dir;
  const std::string path = WitnessStats(dir, 5000);
  std::ostringstream out, err;
  auto [c, cerr] = chartOfStatsFile(path, {}, 0, 1, out, err);
  ASSERT_FALSE(cerr) << Text(cerr);
  EXPECT_EQ(SeriesOf(c), (std::vector<Drawn>{{"maxTrieSize", kRed}, {"witnessesSize", kBlue}}));
  for (const Series& s : c.series) {
    // 5000 - 1024 + 1 positions for the window; x is cut to the same length.
    ASSERT_EQ(s.x.size(), 3977u);
    ASSERT_EQ(s.y.size(), 3977u);
    EXPECT_EQ(s.x.front(), 1000 + 1024) << "the block of row 1024";
    EXPECT_EQ(s.x.back(), 1000 + 5000);
  }
  // Rows 1 .. 1024 average to row 512.5.
  EXPECT_DOUBLE_EQ(c.series[0].y.front(), 5125);
  EXPECT_DOUBLE_EQ(c.series[1].y.front(), 5000 - 512.5);
  // The last window covers rows 3977 to 5000, whose middle is 4488.5, the same as 5000 - 511.5.
  EXPECT_DOUBLE_EQ(c.series[0].y.back(), (5000 - 511.5) * 10);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(err.str(), "");
}

TEST(ChartOfStatsFile, FewRowsFromARowOnDrawRawValues) {
  TempDir dir;
  const std::string path = WitnessStats(dir, 1123);
  std::ostringstream out, err;
  // Starting at row 101 of 1123 leaves 1023 rows, one fewer than the window, so the values are
  // drawn unsmoothed and x keeps its first row.
  auto [c, cerr] = chartOfStatsFile(path, {}, 101, 1, out, err);
  ASSERT_FALSE(cerr) << Text(cerr);
  const std::string line = "len of data is too short for sliding avgs: 1023, will use raw data\n";
  EXPECT_EQ(err.str(), line + line) << "one line per Y column";
  ASSERT_EQ(c.series.size(), 2u);
  for (const Series& s : c.series) {
    ASSERT_EQ(s.x.size(), 1023u);
    EXPECT_EQ(s.x.front(), 1000 + 101);
    EXPECT_EQ(s.x.back(), 1000 + 1123);
  }
  EXPECT_EQ(c.series[0].y.front(), 1010);
  EXPECT_EQ(c.series[1].y.back(), 5000 - 1123);
}

TEST(ChartOfStatsFile, ReplayStatisticsHeaderOnlyAndBrokenFiles) {
  TempDir dir;
  std::ostringstream out, err;
  // The replay's own statistics file, six sizes per block.
  const std::vector<std::string> replayHeader = {
      "BlockNumber",    "BlockWitnessSize", "CodesSize", "LeafKeysSize",
      "LeafValuesSize", "StructureSize",    "HashesSize"};
  WriteCsv(dir.File("replay.csv"), replayHeader, {{"1", "2", "3", "4", "5", "6", "7"}});
  // Filter values count from the column after the block number: 0 is BlockWitnessSize and 5 is
  // HashesSize, whose only value is 7.
  auto [replay, rerr] = chartOfStatsFile(dir.File("replay.csv"), {0, 5}, 0, 0, out, err);
  ASSERT_FALSE(rerr) << Text(rerr);
  EXPECT_EQ(SeriesOf(replay),
            (std::vector<Drawn>{{"BlockWitnessSize", chartColors[0]}, {"HashesSize", kRed}}));
  EXPECT_EQ(replay.series[1].y, std::vector<double>{7});

  WriteCsv(dir.File("header.csv"), {"blockNum", "maxTrieSize", "witnessesSize"}, {});
  // Drops the short-data messages left by the one-row replay file, so the comparison below sees
  // those of the header-only file alone.
  err.str("");
  auto [header, herr] = chartOfStatsFile(dir.File("header.csv"), {}, 0, 1, out, err);
  ASSERT_FALSE(herr);
  // A table without rows is no error: both series exist, with no points in them.
  ASSERT_EQ(header.series.size(), 2u);
  EXPECT_TRUE(header.series[0].x.empty());
  EXPECT_TRUE(header.series[1].y.empty());
  const std::string line = "len of data is too short for sliding avgs: 0, will use raw data\n";
  EXPECT_EQ(err.str(), line + line);

  auto [missing, merr] = chartOfStatsFile(dir.File("none.csv"), {}, 0, 1, out, err);
  EXPECT_EQ(Text(merr), "open " + dir.File("none.csv") + ": No such file or directory");
  EXPECT_TRUE(missing.series.empty());
}

TEST(MakeChartFile, WritesTheImageAndPrintsItsName) {
  TempDir dir;
  const std::string stats = WitnessStats(dir, 5000);
  const std::string png = dir.File("chart.png");
  std::ostringstream out, err;
  ASSERT_FALSE(MakeChart(stats, {}, png, 0, 1, out, err));
  EXPECT_EQ(out.str(), png + "\n");
  // The process's umask takes bits away from the mode of a new file, so 0644 is not compared as it
  // stands.
  EXPECT_EQ(testing::PermissionsOf(png), testing::UnderUmask(0644));
  const testing::Image img = testing::DecodePNGFile(png);
  ASSERT_TRUE(img.ok) << img.error;
  EXPECT_EQ(img.width, 1280u);
  EXPECT_EQ(img.height, 720u);
  for (Color c : {kRed, kBlue}) {
    EXPECT_GT(testing::CountNear(img, c, 0), 0u);
    EXPECT_GT(testing::CountNear(img, c, 24, {.x0 = 640}), 200u) << "the line, beside the legend";
  }
}

// Each case fails before the writing step: on a bad number, on the start colour, or on opening the
// input. MakeChart runs twice per case, once over an existing file, whose text must survive, and
// once with no file there, when none may appear.
TEST(MakeChartFile, NothingIsWrittenOnAnError) {
  TempDir dir;
  const std::string png = dir.File("chart.png");
  WriteCsv(dir.File("word.csv"), {"blockNum", "maxTrieSize"}, {{"1", "2"}, {"3", "lots"}});
  const std::string good = WitnessStats(dir, 10);
  struct Case {
    std::string stats;
    int startColor;
    std::string error;
  } cases[] = {
      {dir.File("word.csv"), 1, "csv: data row 2, column 2: parsing \"lots\": not a number"},
      {good, 5,
       "--start-color 5 is out of range: with 2 series it must be from 0 to 4 (the "
       "palette has 6 colours)"},
      {dir.File("none.csv"), 1, "open " + dir.File("none.csv") + ": No such file or directory"},
  };
  for (const Case& c : cases) {
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before MakeChart runs.
    std::ofstream(png) << "an older chart";
    std::ostringstream out, err;
    EXPECT_EQ(Text(MakeChart(c.stats, {}, png, 0, c.startColor, out, err)), c.error);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(Slurp(png), "an older chart") << "the older file is left alone";
    std::filesystem::remove(png);
    EXPECT_TRUE(MakeChart(c.stats, {}, png, 0, c.startColor, out, err));
    EXPECT_FALSE(std::filesystem::exists(png));
  }
}

}  // namespace
}  // namespace state::cmd::state::chart
