/*
 * Builds a machine and sends a frame's code to whatever can execute it. NewEVM registers one
 * interpreter and makes it current; run tries the fork's precompiled contracts first and the
 * registered interpreters after them. The balance check and the move of value both go through the
 * context's functions and share the scratch number amount_.
 */
#include "core/vm/evm.h"

#include "common/errors/panic.h"
#include "common/u256/convert.h"
#include "core/vm/errors.h"
#include "core/vm/interpreter.h"

namespace state::core::vm {

// The state and the chain configuration are kept as pointers, so both must outlive the machine.
// The rules are fixed here for ctx.BlockNumber.
EVM::EVM(const Context& ctx, IntraBlockState& state, const params::ChainConfig& chain_config,
         const Config& vm_config)
    : context(ctx),
      state_(&state),
      chainConfig_(&chain_config),
      chainRules_(chain_config.Rules(ctx.BlockNumber)),
      vmConfig_(vm_config) {
  interpreters_.reserve(1);
}

EVM::~EVM() = default;

std::unique_ptr<EVM> NewEVM(const Context& ctx, IntraBlockState& state,
                            const params::ChainConfig& chain_config, const Config& vm_config) {
  auto evm = std::make_unique<EVM>(ctx, state, chain_config, vm_config);
  if (chain_config.IsEWASM(ctx.BlockNumber)) {
    common::errors::Fatal("No supported ewasm interpreter yet.");
  }
  evm->interpreters_.push_back(std::make_unique<EVMInterpreter>(*evm, evm->vmConfig_));
  evm->interpreter_ = evm->interpreters_.back().get();
  return evm;
}

const PrecompiledContract* EVM::precompile(const Address& addr) const {
  return ActivePrecompiles(chainRules_).Lookup(addr);
}

Interpreter::Result EVM::run(Contract& contract, std::span<const uint8_t> input, bool read_only) {
  if (contract.CodeAddr) {
    if (const PrecompiledContract* p = precompile(*contract.CodeAddr)) {
      PrecompiledOutput out = RunPrecompiledContract(*p, input, contract);
      return {std::move(out.output), std::move(out.err)};
    }
  }
  for (const std::unique_ptr<Interpreter>& in : interpreters_) {
    if (!in->CanRun(contract.Code)) continue;
    // The picked interpreter is current for this frame only.
    struct Restore {
      EVM& evm;
      Interpreter* previous;
      // Runs once the result is built, and also if Run throws, so a nested frame hands the outer
      // frame's interpreter back.
      ~Restore() { evm.interpreter_ = previous; }
    } restore{*this, interpreter_};
    interpreter_ = in.get();
    return in->Run(contract, input, read_only);
  }
  return {{}, ErrNoCompatibleInterpreter};
}

bool EVM::canTransfer(const Address& from, const Uint256& value) {
  // Overwrites amount_, so the reference passed on holds this value only until the next
  // canTransfer or transfer.
  common::u256::ToBig(value, amount_);
  return context.CanTransfer(*state_, from, amount_);
}

void EVM::transfer(const Address& from, const Address& to, const Uint256& value) {
  common::u256::ToBig(value, amount_);
  context.Transfer(*state_, from, to, amount_);
}

}  // namespace state::core::vm
