// The machine's side of the built-in contracts of core/vm/contracts.h: the
// set of a fork's rules and the call that charges a contract's price first.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "common/errors/error.h"
#include "common/types.h"
#include "core/vm/contracts.h"
#include "params/config.h"

namespace state::core::vm {

using common::errors::Error;

class Contract;

// The set of the fork of rules.
const PrecompiledContracts& ActivePrecompiles(const params::Rules& rules);

// Charges the contract RequiredGas first; too little gas gives no output and
// ErrOutOfGas with the gas untouched.
PrecompiledOutput RunPrecompiledContract(const PrecompiledContract& p,
                                         std::span<const uint8_t> input, Contract& contract);

}  // namespace state::core::vm
