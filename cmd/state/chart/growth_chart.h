// The state-growth charts (`stateGrowthChart1`, `stateGrowthChart2`): account
// or storage-item creations per block from "accounts_growth.csv" or
// "storage_growth.csv" against the block gas limit from "gas_limits.csv",
// all in the working directory, both as moving averages over a window of
// blocks, drawn into "accounts_growth.png" or "storage_growth.png".
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "cmd/state/chart/chart.h"
#include "common/errors/error.h"

namespace state::cmd::state::chart {

using common::errors::Error;

struct Points {
  std::vector<double> axis, values;
};

// The first two comma-separated fields of each line of fileName, blanks
// trimmed at both ends, as numbers. A file that cannot be read, or a line
// without two numbers, is an error naming the file and the line.
std::pair<Points, Error> readData(const std::string& fileName);

// At each point j, the sum of data over the points whose axis value lies
// within window of axis[j], divided by the axis distance those points span;
// 0 where that distance is 0 (always at the first point).
// REQUIRES: window >= 1; axis and data of equal length.
std::vector<double> movingAverage(const std::vector<double>& axis, const std::vector<double>& data,
                                  int window);

// Both lists from the first point whose axis value is at least start; two
// empty lists when there is none.
Points startFrom(const std::vector<double>& axis, const std::vector<double>& data, double start);

enum class Growth { kAccounts, kStorage };

// The file the chart of kind is written to.
std::string GrowthChartFile(Growth kind);

// Reads the files of kind and builds its chart, with the series from start
// on and averaged over window. A window below 1 is refused before anything
// is read.
std::pair<Chart, Error> growthChart(Growth kind, int start, int window);

// growthChart, rendered and written (0644). Every failure ends the process
// through utils::Fatalf with its cause.
void StateGrowthChart1(int start, int window);
void StateGrowthChart2(int start, int window);

}  // namespace state::cmd::state::chart
