/*
 * Tracks remaining gas, testing each bound before changing the count.
 */
#include "core/gaspool.h"

#include <limits>

#include "common/errors/panic.h"

namespace state::core {

GasPool& GasPool::AddGas(uint64_t amount) {
  // Subtracting from the maximum cannot wrap, whereas the sum gas_ + amount could.
  if (gas_ > std::numeric_limits<uint64_t>::max() - amount) {
    common::errors::Fatal("gas pool pushed above uint64");
  }
  gas_ += amount;
  return *this;
}

common::errors::Error GasPool::SubGas(uint64_t amount) {
  if (gas_ < amount) return ErrGasLimitReached;
  gas_ -= amount;
  return {};
}

}  // namespace state::core
