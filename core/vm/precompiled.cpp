/*
 * Selects the built-in contracts for a fork and runs one after charging its gas.
 */
#include "core/vm/precompiled.h"

#include "core/vm/contract.h"
#include "core/vm/errors.h"

namespace state::core::vm {

const PrecompiledContracts& ActivePrecompiles(const params::Rules& rules) {
  // The newer fork is tested first, so rules with both flags set get the Istanbul set.
  if (rules.IsIstanbul) return PrecompiledContractsIstanbul();
  if (rules.IsByzantium) return PrecompiledContractsByzantium();
  return PrecompiledContractsHomestead();
}

PrecompiledOutput RunPrecompiledContract(const PrecompiledContract& p,
                                         std::span<const uint8_t> input, Contract& contract) {
  if (!contract.UseGas(p.RequiredGas(input))) return {{}, ErrOutOfGas};
  return p.Run(input);
}

}  // namespace state::core::vm
