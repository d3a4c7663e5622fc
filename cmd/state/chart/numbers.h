// Numbers read from the charts' text files.
#pragma once

#include <string_view>
#include <utility>

#include "common/errors/error.h"

namespace state::cmd::state::chart {

// The whole of s as a double in the usual float syntax: an optional sign,
// decimals, an exponent, "inf" or "nan". Anything else, blanks included, is
// an error quoting s, and so is a value beyond the double's range.
std::pair<double, common::errors::Error> ParseFloat(std::string_view s);

}  // namespace state::cmd::state::chart
