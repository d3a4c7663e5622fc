// The gas a block still has for its transactions.
#pragma once

#include <cstdint>
#include <string>

#include "common/errors/error.h"

namespace state::core {

// A message asked the pool for more gas than the block has left.
inline constexpr common::errors::FixedError ErrGasLimitReached{"gas limit reached"};

class GasPool {
 public:
  GasPool() = default;
  explicit GasPool(uint64_t gas) : gas_(gas) {}

  // A sum above 2^64-1 is a broken invariant: fatal "gas pool pushed above uint64".
  GasPool& AddGas(uint64_t amount);
  // ErrGasLimitReached, leaving the pool as it was, when less than amount is left.
  common::errors::Error SubGas(uint64_t amount);
  uint64_t Gas() const { return gas_; }
  // The amount left in decimal.
  std::string String() const { return std::to_string(gas_); }

 private:
  uint64_t gas_ = 0;
};

}  // namespace state::core
