// The gas-price oracle's settings and its price cap. The tool runs no oracle:
// the protocol configuration (eth::Config) holds the settings and the command
// line takes flag defaults from them.
#pragma once

#include <optional>

#include "common/math/bigint.h"

namespace state::eth::gasprice {

struct Config {
  int Blocks = 0;      // recent blocks sampled
  int Percentile = 0;  // the suggested price is this percentile of the sample
  std::optional<common::math::BigInt> Default;  // price before any sample; absent when unset
};

// The highest price the oracle suggests: 500 Gwei.
// REQUIRES: Init has run.
const common::math::BigInt& maxPrice();

// Start-up: makes maxPrice.
void Init();

}  // namespace state::eth::gasprice
