/*
 * Turns two CSV files into one chart: a growth rate and the block gas limit, both averaged over a
 * window of blocks. Each file passes through readData, movingAverage and startFrom, and
 * growthChart then lays the two results on separate Y axes over a shared block axis. Errors travel
 * back as values as far as Draw, which ends the process with them. The kind only selects file
 * names and labels; the gas limit file is the same for both.
 */
#include "cmd/state/chart/growth_chart.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "cmd/state/chart/chart_parts.h"
#include "cmd/state/chart/numbers.h"
#include "cmd/state/chart/render.h"
#include "cmd/state/chart/stateless_chart.h"
#include "cmd/utils/fatal.h"

namespace state::cmd::state::chart {

using common::errors::Errorf;

namespace {

constexpr const char* kGasLimits = "gas_limits.csv";
constexpr Color kBlue = chartColors[2];
constexpr Color kRed = chartColors[1];
constexpr uint8_t kFillOpacity = 100;

// The seriesName texts hold one {} placeholder, which growthChart fills with the window.
struct GrowthFiles {
  const char* input;
  const char* producer;
  const char* output;
  const char* axisName;
  const char* seriesName;  // with the window
};

// The tables are static, so the returned reference stays valid for the whole run.
const GrowthFiles& Files(Growth kind) {
  static constexpr GrowthFiles kAccounts{
      "accounts_growth.csv", "stateGrowth", "accounts_growth.png", "Accounts created",
      "Number of accounts created per block (EOA and contracts), moving average over {} blocks"};
  static constexpr GrowthFiles kStorage{
      "storage_growth.csv", "stateGrowth", "storage_growth.png", "Storage items created",
      "Storage items created per block, moving average over {} blocks"};
  return kind == Growth::kAccounts ? kAccounts : kStorage;
}

// Returns a view into s, so the text behind s must live as long as the result. Text of blanks
// alone gives an empty view, which ParseFloat then reports.
std::string_view Trim(std::string_view s) {
  constexpr std::string_view kBlanks = " \t\r\n\v\f";
  const size_t b = s.find_first_not_of(kBlanks);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(kBlanks) - b + 1);
}

// The file's points, averaged and cut at start; a missing file also names
// the command that writes it.
std::pair<Points, Error> Averaged(const char* file, const char* producer, int start, int window) {
  auto [p, err] = readData(file);
  if (err) {
    // The hint is added only when the file does not exist; a malformed or unreadable file keeps
    // its plain error.
    if (::access(file, F_OK) != 0 && errno == ENOENT) {
      err = Errorf("{}; the {} command writes it into the working directory", err, producer);
    }
    return {Points(), err};
  }
  // Averaging comes before the cut, so the first points shown still take in blocks before start.
  // Cutting first would make the curve begin at 0, as a first point spans no distance.
  return {startFrom(p.axis, movingAverage(p.axis, p.values, window), start), Error()};
}

// The image is written only after the chart has been built and rendered, so a failure in either
// step leaves an existing file as it was.
void Draw(Growth kind, int start, int window) {
  auto [chart, err] = growthChart(kind, start, window);
  if (err) utils::Fatalf("{}", err);
  auto [png, rerr] = RenderPNG(chart);
  if (rerr) utils::Fatalf("{}", rerr);
  const std::string file = GrowthChartFile(kind);
  if (Error werr = WriteImage(file, png)) utils::Fatalf("{}", werr);
}

}  // namespace

std::pair<Points, Error> readData(const std::string& fileName) {
  Points p;
  std::ifstream in(fileName, std::ios::binary);
  if (!in) return {std::move(p), Errorf("open {}: {}", fileName, std::strerror(errno))};
  std::string line;
  // Lines count from 1 for the messages. An empty file never enters the loop and gives empty lists
  // without an error.
  for (uint64_t n = 1; std::getline(in, line); ++n) {
    const std::string_view l(line);
    const size_t comma = l.find(',');
    if (comma == std::string_view::npos) {
      return {std::move(p),
              Errorf("{} line {}: want two numbers separated by a comma", fileName, n)};
    }
    const std::string_view rest = l.substr(comma + 1);
    auto [x, xerr] = ParseFloat(Trim(l.substr(0, comma)));
    if (xerr) return {std::move(p), Errorf("{} line {}: {}", fileName, n, xerr)};
    // Without a second comma, find gives npos and the whole rest is taken. Further fields are
    // ignored: "1, 2, 3" yields 1 and 2.
    auto [y, yerr] = ParseFloat(Trim(rest.substr(0, rest.find(','))));
    if (yerr) return {std::move(p), Errorf("{} line {}: {}", fileName, n, yerr)};
    p.axis.push_back(x);
    p.values.push_back(y);
  }
  if (in.bad()) return {std::move(p), Errorf("read {}: {}", fileName, std::strerror(errno))};
  return {std::move(p), Error()};
}

std::vector<double> movingAverage(const std::vector<double>& axis, const std::vector<double>& data,
                                  int window) {
  std::vector<double> out(data.size());
  const double w = window;
  size_t first = 0;
  double sum = 0;
  // The window's start only moves forward, which needs an axis that does not decrease. With axis
  // 10, 20, 40, 45, data 5, 5, 10, 1 and window 20, the point at 40 drops the first value and
  // gives 15 / 20 = 0.75; the point at 45 drops the second and gives 11 / 5 = 2.2.
  for (size_t j = 0; j < data.size(); ++j) {
    sum += data[j];
    while (first < j && axis[j] - axis[first] > w) sum -= data[first++];
    const double span = axis[j] - axis[first];
    out[j] = span > 0 ? sum / span : 0;
  }
  return out;
}

Points startFrom(const std::vector<double>& axis, const std::vector<double>& data, double start) {
  size_t i = 0;
  while (i < axis.size() && !(axis[i] >= start)) ++i;
  Points p;
  // The index found on the axis cuts both lists, so data must be as long as axis for the pairs to
  // stay together.
  p.axis.assign(axis.begin() + static_cast<ptrdiff_t>(i), axis.end());
  p.values.assign(data.begin() + static_cast<ptrdiff_t>(i), data.end());
  return p;
}

std::string GrowthChartFile(Growth kind) { return Files(kind).output; }

std::pair<Chart, Error> growthChart(Growth kind, int start, int window) {
  // A window below 1 would move the average's start past its end.
  if (window < 1) return {Chart(), Errorf("window should be >= 1")};
  const GrowthFiles& f = Files(kind);
  // The growth file is read first, so when both files are missing the error names this one.
  auto [growth, err] = Averaged(f.input, f.producer, start, window);
  if (err) return {Chart(), err};
  auto [gas, gerr] = Averaged(kGasLimits, "gasLimits", start, window);
  if (gerr) return {Chart(), gerr};

  Chart c = BlockChart();
  c.xAxis.color = kGrey;
  c.yAxis.name = f.axisName;
  c.yAxis.color = kBlue;
  c.yAxis.labelRotation = 45;
  c.yAxis.gridShown = true;
  c.yAxis.gridColor = kGrey;
  Axis gasAxis;
  gasAxis.name = "Block gas limit";
  gasAxis.color = kGrey;
  gasAxis.tickFormatter = Millions(2);
  gasAxis.labelRotation = 45;
  c.yAxis2 = std::move(gasAxis);

  Series s;
  // The format text is picked at run time, so fmt::runtime is needed to pass fmt's compile-time
  // check.
  s.name = fmt::format(fmt::runtime(f.seriesName), window);
  s.stroke = kBlue;
  s.strokeWidth = 1;
  s.fill = Color{kBlue.r, kBlue.g, kBlue.b, kFillOpacity};
  s.x = std::move(growth.axis);
  s.y = std::move(growth.values);
  c.series.push_back(std::move(s));
  Series g;
  g.name = fmt::format("Block gas limit, moving average over {} blocks", window);
  g.yAxis = YAxisId::kSecondary;
  g.stroke = kRed;
  g.x = std::move(gas.axis);
  g.y = std::move(gas.values);
  c.series.push_back(std::move(g));
  return {std::move(c), Error()};
}

void StateGrowthChart1(int start, int window) { Draw(Growth::kAccounts, start, window); }
void StateGrowthChart2(int start, int window) { Draw(Growth::kStorage, start, window); }

}  // namespace state::cmd::state::chart
