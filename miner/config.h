// The miner's settings. The tool mines nothing: the protocol configuration
// (eth::Config) holds them and the command line takes flag defaults from them.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/math/bigint.h"
#include "common/types.h"

namespace state::miner {

struct Config {
  common::Address Etherbase;         // where block rewards go
  std::vector<std::string> Notify;   // URLs told of new work
  std::vector<uint8_t> ExtraData;    // the header's extra data of mined blocks
  uint64_t GasFloor = 0;             // target gas floor of mined blocks
  uint64_t GasCeil = 0;              // target gas ceiling of mined blocks
  // Lowest gas price of transactions to mine; null when unset. Shared: the
  // command line's gas-price flags point at the default's integer.
  std::shared_ptr<common::math::BigInt> GasPrice;
  std::chrono::nanoseconds Recommit{0};  // how often the block being mined is rebuilt
  bool Noverify = false;                 // remote seals are not verified
};

}  // namespace state::miner
