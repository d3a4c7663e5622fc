/*
 * Parses with from_chars, whose result doesn't depend on the locale, and turns its two kinds of
 * failure into errors that quote the input as given, plus sign included.
 */
#include "cmd/state/chart/numbers.h"

#include <charconv>

#include "common/errors/quote.h"

namespace state::cmd::state::chart {

using common::errors::Errorf;

std::pair<double, common::errors::Error> ParseFloat(std::string_view s) {
  std::string_view digits = s;
  // from_chars takes no plus sign.
  if (digits.size() > 1 && digits[0] == '+' && digits[1] != '-') digits.remove_prefix(1);
  double v = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec == std::errc::result_out_of_range) {
    return {0, Errorf("parsing {}: value out of range", common::errors::Quote(s))};
  }
  // A number with a tail, such as "1.5x", parses without an error code but stops early; comparing
  // end catches it.
  if (ec != std::errc() || end != digits.data() + digits.size()) {
    return {0, Errorf("parsing {}: not a number", common::errors::Quote(s))};
  }
  return {v, common::errors::Error()};
}

}  // namespace state::cmd::state::chart
