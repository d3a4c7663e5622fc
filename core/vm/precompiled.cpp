#include "core/vm/precompiled.h"

#include "core/vm/contract.h"
#include "core/vm/errors.h"

namespace state::core::vm {

namespace {
// The sets are filled with the contracts themselves; until then every address
// runs as an ordinary account.
const PrecompiledContracts* MakeSet() { return new PrecompiledContracts(); }
}  // namespace

// Never destroyed: any thread may consult a set until the process ends.
const PrecompiledContracts& PrecompiledContractsHomestead() {
  static const PrecompiledContracts* set = MakeSet();
  return *set;
}
const PrecompiledContracts& PrecompiledContractsByzantium() {
  static const PrecompiledContracts* set = MakeSet();
  return *set;
}
const PrecompiledContracts& PrecompiledContractsIstanbul() {
  static const PrecompiledContracts* set = MakeSet();
  return *set;
}

const PrecompiledContracts& ActivePrecompiles(const params::Rules& rules) {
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
