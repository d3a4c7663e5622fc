/*
 * Turns a CSV table of statistics into a PNG chart of smoothed lines. Data runs one way: the file
 * is read into a Table held by columns, every column after the first is replaced by its moving
 * averages, and the results become coloured series that are rendered and then written. Failures
 * come back as an Error beside the result and stop the steps that follow; a window below 1 is
 * fatal instead. The first column is cut rather than smoothed, so its length must be worked out
 * from the same window as the averages.
 */
#include "cmd/state/chart/stateless_chart.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <span>

#include "cmd/state/chart/chart_parts.h"
#include "cmd/state/chart/csv_reader.h"
#include "cmd/state/chart/numbers.h"
#include "cmd/state/chart/render.h"
#include "common/errors/panic.h"

namespace state::cmd::state::chart {

using common::errors::Errorf;

namespace {

// Owns the descriptor for one scope, so each return of chartOfStatsFile after the open closes it.
// Copying is deleted because two owners would close the same number twice.
class FdCloser {
 public:
  explicit FdCloser(int fd) : fd_(fd) {}
  ~FdCloser() { ::close(fd_); }
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;

 private:
  int fd_;
};

// The start colour is the user's: it must keep every series inside the
// palette, or the colours would be read from past its end.
Error PaletteCheck(int startColor, size_t series) {
  const size_t colours = chartColors.size();
  if (series > colours) {
    return Errorf(
        "{} series need more colours than the palette's {}: choose at most {} columns "
        "with --filter",
        series, colours, colours);
  }
  // The sign is tested before the cast, which would turn -1 into the largest size_t: adding 2
  // series would wrap to 1 and pass. The series are already known to fit, so colours - series
  // cannot wrap. With 2 series, 4 is the last start accepted, as 4 + 2 is 6.
  if (startColor < 0 || static_cast<size_t>(startColor) + series > colours) {
    return Errorf(
        "--start-color {} is out of range: with {} series it must be from 0 to {} (the "
        "palette has {} colours)",
        startColor, series, colours - series, colours);
  }
  return Error();
}

}  // namespace

std::pair<Table, Error> readCsv(common::io::Reader& in, uint64_t from) {
  Table t;
  CsvReader reader(in);
  if (Error err = reader.Read(t.header)) {
    if (err == common::io::ErrEOF) err = Errorf("csv: no header: the input is empty");
    return {std::move(t), err};
  }
  // Every header field gets its list even when no row follows, so a header-only table can still be
  // indexed by column.
  t.data.resize(t.header.size());
  std::vector<std::string> record;
  std::vector<double> row(t.header.size());
  for (uint64_t n = 1;; ++n) {
    if (reader.Read(record) || record.size() != t.header.size()) break;
    // The check comes after the record is read and its fields counted but before any number is
    // parsed, so a word in a skipped row does no harm while a wrong field count there still ends
    // the data.
    if (n < from) continue;
    // A record goes in whole or not at all, so the columns stay even.
    for (size_t i = 0; i < record.size(); ++i) {
      auto [v, err] = ParseFloat(record[i]);
      if (err) return {std::move(t), Errorf("csv: data row {}, column {}: {}", n, i + 1, err)};
      row[i] = v;
    }
    for (size_t i = 0; i < row.size(); ++i) t.data[i].push_back(row[i]);
  }
  return {std::move(t), Error()};
}

std::vector<double> seriesToMovingAvgs(const std::vector<double>& values, int window,
                                       std::ostream& errOut) {
  if (window < 1) common::errors::Fatal("window should be >= 1");
  size_t w = static_cast<size_t>(window);
  if (values.size() < w) {
    errOut << fmt::format("len of data is too short for sliding avgs: {}, will use raw data\n",
                          values.size());
    w = 1;
  }
  std::vector<double> means;
  // An empty list is shorter than any window, so w is 1 here and the first sum would read past the
  // end.
  if (values.empty()) return means;
  means.reserve(values.size() - w + 1);
  double sum = 0;
  for (size_t i = 0; i < w; ++i) sum += values[i];
  const double n = static_cast<double>(w);
  means.push_back(sum / n);
  // Moves the window by one value: the one entering is added and the one leaving taken off, so a
  // step costs the same for any window. For 1, 2, 3, 4 and a window of 2 the sums are 3, 5, 7 and
  // the means 1.5, 2.5, 3.5.
  for (size_t i = 1; i + w <= values.size(); ++i) {
    sum += values[i + w - 1] - values[i - 1];
    means.push_back(sum / n);
  }
  return means;
}

std::vector<std::vector<double>> dataToMovingAvgs(std::span<const std::vector<double>> data,
                                                  int window, std::ostream& errOut) {
  std::vector<std::vector<double>> out;
  out.reserve(data.size());
  for (const std::vector<double>& d : data) out.push_back(seriesToMovingAvgs(d, window, errOut));
  return out;
}

std::pair<Chart, Error> makeChart(const std::vector<double>& x,
                                  const std::vector<std::vector<double>>& ys,
                                  const std::vector<std::string>& names, int startColor,
                                  const std::vector<int>& filter, std::ostream& out) {
  std::vector<size_t> columns;
  if (filter.empty()) {
    for (size_t i = 0; i < ys.size(); ++i) columns.push_back(i);
  }
  for (int f : filter) {
    if (f < 0 || static_cast<size_t>(f) >= ys.size()) {
      out << fmt::format("invalid filter value found: {}, ignoring\n", f);
      continue;
    }
    columns.push_back(static_cast<size_t>(f));
  }
  // Checked after the filter is resolved, so ignored values need no colour and a column listed
  // twice needs two.
  if (Error err = PaletteCheck(startColor, columns.size())) return {Chart(), err};

  Chart c = BlockChart();
  c.xAxis.nameShown = false;
  c.yAxis.name = "kBytes";
  c.yAxis.tickFormatter = KiloBytes;
  c.yAxis.tickUnit = 1024;
  c.yAxis.labelRotation = 45;
  c.yAxis.gridShown = true;
  c.yAxis.gridColor = chartColors[0];
  c.yAxis.gridWidth = 1;
  size_t colour = static_cast<size_t>(startColor);
  for (size_t col : columns) {
    Series s;
    s.name = names[col];
    s.stroke = chartColors[colour++];
    s.x = x;
    s.y = ys[col];
    c.series.push_back(std::move(s));
  }
  return {std::move(c), Error()};
}

std::pair<Chart, Error> chartOfStatsFile(const std::string& statsFile,
                                         const std::vector<int>& filter, uint64_t from,
                                         int startColor, std::ostream& out, std::ostream& errOut) {
  const int fd = ::open(statsFile.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {Chart(), Errorf("open {}: {}", statsFile, std::strerror(errno))};
  FdCloser closer(fd);
  common::io::FileReader in(fd);
  auto [table, err] = readCsv(in, from);
  if (err) return {Chart(), err};

  const std::span<const std::vector<double>> columns(table.data);
  // The front() and header.begin() + 1 below need at least one column.
  if (columns.empty()) return {Chart(), Errorf("{}: the header names no column", statsFile)};
  const size_t rows = columns.front().size();
  const std::vector<std::vector<double>> ys =
      dataToMovingAvgs(columns.subspan(1), kSlidingWindow, errOut);
  // Each mean is drawn at the block of the last row of its window.
  const size_t window = rows < kSlidingWindow ? 1 : kSlidingWindow;
  const std::vector<double> x(columns.front().begin() + static_cast<ptrdiff_t>(window - 1),
                              columns.front().end());
  const std::vector<std::string> names(table.header.begin() + 1, table.header.end());
  return makeChart(x, ys, names, startColor, filter, out);
}

Error MakeChart(const std::string& statsFile, const std::vector<int>& filter,
                const std::string& chartFile, uint64_t from, int startColor, std::ostream& out,
                std::ostream& errOut) {
  auto [chart, err] = chartOfStatsFile(statsFile, filter, from, startColor, out, errOut);
  if (err) return err;
  // The image is complete in memory before chartFile is touched, so a failure up to here leaves an
  // older chart alone.
  auto [png, rerr] = RenderPNG(chart);
  if (rerr) return rerr;
  if (Error werr = WriteImage(chartFile, png)) return werr;
  out << chartFile << "\n" << std::flush;
  return Error();
}

}  // namespace state::cmd::state::chart
