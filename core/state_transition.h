// One message applied to the world state: the nonce check, the gas bought
// from the sender, the intrinsic gas, the call or creation in the machine,
// the refund and the beneficiary's fee.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "common/errors/error.h"
#include "common/math/bigint.h"
#include "core/evm.h"
#include "core/gaspool.h"
#include "core/vm/evm.h"

namespace state::core {

using common::errors::Error;
using common::errors::FixedError;

inline constexpr FixedError ErrNonceTooHigh{"nonce too high"};
inline constexpr FixedError ErrNonceTooLow{"nonce too low"};
inline constexpr FixedError errInsufficientBalanceForGas{"insufficient balance to pay for gas"};
// Declared beside the others for callers that check transactions before they
// run; the transition itself reports a short gas limit as vm::ErrOutOfGas.
inline constexpr FixedError ErrIntrinsicGas{"intrinsic gas too low"};

// The gas a message pays before it runs: 21000 (53000 for a creation from
// Homestead on) plus 68 (16 from EIP-2028 on) per non-zero byte and 4 per
// zero byte of data; vm::ErrOutOfGas when that exceeds 64 bits.
std::pair<uint64_t, Error> IntrinsicGas(std::span<const uint8_t> data, bool contractCreation,
                                        bool isHomestead, bool isEIP2028);

struct ExecutionResult {
  std::vector<uint8_t> ret;
  uint64_t usedGas = 0;
  // The machine stopped with an error of its own: the gas is paid, nothing else.
  bool failed = false;
  // The message cannot be part of a block.
  Error err;
};

class StateTransition {
 public:
  // msg, the EVM and the pool must outlive the transition.
  StateTransition(vm::EVM& evm, const Message& msg, GasPool& gp);

  ExecutionResult TransitionDb();

  uint64_t gas() const { return gas_; }
  uint64_t initialGas() const { return initialGas_; }

 private:
  Error preCheck();
  Error buyGas();
  void refundGas();
  uint64_t gasUsed() const { return initialGas_ - gas_; }

  GasPool* gp_;
  const Message* msg_;
  uint64_t gas_ = 0;
  const common::math::BigInt* gasPrice_;
  uint64_t initialGas_ = 0;
  const common::math::BigInt* value_;
  std::span<const uint8_t> data_;
  vm::IntraBlockState* state_;
  vm::EVM* evm_;
};

inline StateTransition NewStateTransition(vm::EVM& evm, const Message& msg, GasPool& gp) {
  return StateTransition(evm, msg, gp);
}

// TransitionDb of a new transition.
ExecutionResult ApplyMessage(vm::EVM& evm, const Message& msg, GasPool& gp);

}  // namespace state::core
