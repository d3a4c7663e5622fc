// The chart of the stateless replay's statistics (`statelessChart`): every
// column after the first of a statistics CSV file (the replay's, or the
// witness database's "blockNum", "maxTrieSize", "witnessesSize"), smoothed
// over 1024 rows and drawn against the first column's block numbers.
#pragma once

#include <array>
#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "cmd/state/chart/chart.h"
#include "common/errors/error.h"
#include "common/io/io.h"

namespace state::cmd::state::chart {

using common::errors::Error;

// Black, red, blue, yellow, orange, green; series take them in turn from the
// start colour on.
inline constexpr std::array<Color, 6> chartColors = {{
    {51, 51, 51, 255},
    {217, 0, 116, 255},
    {0, 116, 217, 255},
    {217, 210, 0, 255},
    {217, 101, 0, 255},
    {0, 217, 101, 255},
}};

inline constexpr int kSlidingWindow = 1024;

struct Table {
  std::vector<std::string> header;
  // One list per header column, all of the same length.
  std::vector<std::vector<double>> data;
};

// Reads a CSV table (csv_reader.h): the first record is the header; an error
// reading it comes back with the fields read of it and no data. The data
// records, numbered from 1, are read until the input ends, a record cannot be
// read or has another field count than the header; none of these is an
// error. Records below from are skipped (0 and 1 keep all). A field of a kept
// record that is not a number ends the reading with its error and the
// records kept before it.
std::pair<Table, Error> readCsv(common::io::Reader& in, uint64_t from);

// The means of values over each run of window consecutive values, n - window
// + 1 of them. With fewer values than the window, says so on errOut
// ("len of data is too short for sliding avgs: %d, will use raw data") and
// returns the values as they are.
// REQUIRES: window >= 1 (fatal otherwise).
std::vector<double> seriesToMovingAvgs(const std::vector<double>& values, int window,
                                       std::ostream& errOut);

// seriesToMovingAvgs of each list, in order.
std::vector<std::vector<double>> dataToMovingAvgs(std::span<const std::vector<double>> data,
                                                  int window, std::ostream& errOut);

// The chart of ys against x: one line series per filter value (an empty
// filter is every column in order), named after names[column], in the
// palette's colours from startColor on. A filter value outside the columns
// is skipped with "invalid filter value found: %d, ignoring" on out and takes
// no colour. A start colour below 0, or one that would take the series past
// the palette's end, is an error naming the allowed range.
// REQUIRES: ys.size() == names.size(); every ys[i] as long as x.
std::pair<Chart, Error> makeChart(const std::vector<double>& x,
                                  const std::vector<std::vector<double>>& ys,
                                  const std::vector<std::string>& names, int startColor,
                                  const std::vector<int>& filter, std::ostream& out);

// The chart of statsFile: its table read from row from on (readCsv), every
// column after the first smoothed over kSlidingWindow rows (or, with fewer
// rows, as it is) and drawn against the first column from the last row of
// the first window on, through makeChart. The file is closed before the call
// returns.
std::pair<Chart, Error> chartOfStatsFile(const std::string& statsFile,
                                         const std::vector<int>& filter, uint64_t from,
                                         int startColor, std::ostream& out, std::ostream& errOut);

// chartOfStatsFile rendered as a PNG, written to chartFile (0644) only once
// it is whole, and chartFile and a newline printed on out. Messages about
// short data go to errOut. Errors of reading, drawing and writing are
// returned, and then no image is written.
Error MakeChart(const std::string& statsFile, const std::vector<int>& filter,
                const std::string& chartFile, uint64_t from, int startColor, std::ostream& out,
                std::ostream& errOut);

}  // namespace state::cmd::state::chart
