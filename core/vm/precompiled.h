// Built-in contracts at fixed addresses, run natively instead of as code. The
// machine picks one set per fork: Homestead's (also Frontier's), Byzantium's
// from Byzantium, Istanbul's from Istanbul.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "common/errors/error.h"
#include "common/types.h"
#include "core/state/maps.h"
#include "params/config.h"

namespace state::core::vm {

using common::errors::Error;

class Contract;

struct PrecompiledOutput {
  std::vector<uint8_t> output;
  Error err;
};

// Stateless; one instance serves every call from any thread.
class PrecompiledContract {
 public:
  // The gas the call costs for this input; never fails.
  virtual uint64_t RequiredGas(std::span<const uint8_t> input) const = 0;
  // An error fails the frame.
  virtual PrecompiledOutput Run(std::span<const uint8_t> input) const = 0;

 protected:
  ~PrecompiledContract() = default;
};

using PrecompiledContracts = core::state::FlatMap<common::Address, const PrecompiledContract*>;

// Built once, read-only afterwards.
const PrecompiledContracts& PrecompiledContractsHomestead();
const PrecompiledContracts& PrecompiledContractsByzantium();
const PrecompiledContracts& PrecompiledContractsIstanbul();

// The set of the fork of rules.
const PrecompiledContracts& ActivePrecompiles(const params::Rules& rules);

// Charges the contract RequiredGas first; too little gas gives no output and
// ErrOutOfGas with the gas untouched.
PrecompiledOutput RunPrecompiledContract(const PrecompiledContract& p,
                                         std::span<const uint8_t> input, Contract& contract);

}  // namespace state::core::vm
