// The six operations that open a frame. Each bounds its frame by a snapshot:
// a frame that fails is reverted to it and loses its gas, except after a
// revert, which returns what is left. Failures found before the frame starts
// (depth, an unpayable value) change nothing and return all the gas.
#include <chrono>
#include <optional>

#include "common/u256/convert.h"
#include "core/types/accounts/account.h"
#include "core/vm/errors.h"
#include "core/vm/evm.h"
#include "crypto/crypto.h"
#include "params/protocol_params.h"

namespace state::core::vm {

namespace {

using Clock = std::chrono::steady_clock;

// The state's shared zero, for the touch of a static call.
const BigInt& bigZero() {
  static const BigInt* zero = new BigInt(0);
  return *zero;
}

// The frame ending: a failed run reverts to the snapshot and, unless it
// reverted itself, loses its gas.
CallResult endFrame(IntraBlockState& state, int snapshot, Contract& contract,
                    Interpreter::Result r) {
  if (r.err) {
    state.RevertToSnapshot(snapshot);
    if (!(r.err == errExecutionReverted)) contract.Gas = 0;
  }
  return {std::move(r.output), contract.Gas, std::move(r.err)};
}

bool tooDeep(int depth) { return depth > static_cast<int>(params::CallCreateDepth); }

}  // namespace

std::optional<CallResult> EVM::refuseCall(uint64_t gas) const {
  if (vmConfig_.NoRecursion && depth > 0) return CallResult{{}, gas, Error()};
  if (tooDeep(depth)) return CallResult{{}, gas, ErrDepth};
  return std::nullopt;
}

// The code hash first, then the code, as the state is asked for them. The
// contract shares the state's code rather than copying it.
void EVM::loadCode(Contract& contract, const Address& addr) {
  const Hash code_hash = state_->GetCodeHash(addr);
  contract.SetCallCode(addr, code_hash, state_->GetCode(addr));
}

CallResult EVM::Call(ContractRef& caller, const Address& addr, std::span<const uint8_t> input,
                     uint64_t gas, const Uint256& value) {
  if (std::optional<CallResult> early = refuseCall(gas)) return std::move(*early);
  const Address from = caller.Address();
  if (!canTransfer(from, value)) return {{}, gas, ErrInsufficientBalance};

  const int snapshot = state_->Snapshot();
  if (!state_->Exist(addr)) {
    if (precompile(addr) == nullptr && chainRules_.IsEIP158 && common::u256::IsZero(value)) {
      // Nothing to run and nothing to create: the snapshot is abandoned.
      if (tracing()) {
        vmConfig_.Tracer->CaptureStart(depth, from, addr, false, input, gas, value);
        vmConfig_.Tracer->CaptureEnd(depth, {}, 0, std::chrono::nanoseconds(0), Error());
      }
      return {{}, gas, Error()};
    }
    if (tracing()) vmConfig_.Tracer->CaptureCreate(from, addr);
    state_->CreateAccount(addr, false);
  }
  transfer(from, addr, value);

  Contract contract(caller, addr, value, gas);
  loadCode(contract, addr);

  Clock::time_point start;
  if (tracing()) {
    start = Clock::now();
    vmConfig_.Tracer->CaptureStart(depth, from, addr, false, input, gas, value);
  }
  CallResult result = endFrame(*state_, snapshot, contract, run(contract, input, false));
  if (tracing()) {
    vmConfig_.Tracer->CaptureEnd(depth, result.ret, gas - result.leftOverGas, Clock::now() - start,
                                 result.err);
  }
  return result;
}

CallResult EVM::CallCode(ContractRef& caller, const Address& addr, std::span<const uint8_t> input,
                         uint64_t gas, const Uint256& value) {
  if (std::optional<CallResult> early = refuseCall(gas)) return std::move(*early);
  const Address self = caller.Address();
  if (!canTransfer(self, value)) return {{}, gas, ErrInsufficientBalance};

  const int snapshot = state_->Snapshot();
  Contract contract(caller, self, value, gas);
  loadCode(contract, addr);
  return endFrame(*state_, snapshot, contract, run(contract, input, false));
}

CallResult EVM::DelegateCall(ContractRef& caller, const Address& addr,
                             std::span<const uint8_t> input, uint64_t gas) {
  if (std::optional<CallResult> early = refuseCall(gas)) return std::move(*early);

  const int snapshot = state_->Snapshot();
  Contract contract(caller, caller.Address(), Uint256(), gas);
  contract.AsDelegate();
  loadCode(contract, addr);
  return endFrame(*state_, snapshot, contract, run(contract, input, false));
}

CallResult EVM::StaticCall(ContractRef& caller, const Address& addr,
                           std::span<const uint8_t> input, uint64_t gas) {
  if (std::optional<CallResult> early = refuseCall(gas)) return std::move(*early);

  const int snapshot = state_->Snapshot();
  Contract contract(caller, addr, Uint256(), gas);
  loadCode(contract, addr);
  // Touches the callee, so that it exists (and an empty one can be swept).
  state_->AddBalance(addr, bigZero());
  return endFrame(*state_, snapshot, contract, run(contract, input, true));
}

CreateResult EVM::Create(ContractRef& caller, std::span<const uint8_t> code, uint64_t gas,
                         const Uint256& value) {
  const Address from = caller.Address();
  const Address address = crypto::CreateAddress(from, state_->GetNonce(from));
  if (tracing()) vmConfig_.Tracer->CaptureCreate(from, address);
  codeAndHash c{{code.begin(), code.end()}, Hash()};
  return create(caller, c, gas, value, address);
}

CreateResult EVM::Create2(ContractRef& caller, std::span<const uint8_t> code, uint64_t gas,
                          const Uint256& endowment, const Uint256& salt) {
  codeAndHash c{{code.begin(), code.end()}, Hash()};
  const Hash& code_hash = c.Hash();
  const Address address =
      crypto::CreateAddress2(caller.Address(), common::u256::ToBytes(salt), code_hash.View());
  return create(caller, c, gas, endowment, address);
}

CreateResult EVM::create(ContractRef& caller, codeAndHash& code, uint64_t gas,
                         const Uint256& value, const Address& address) {
  if (tooDeep(depth)) return {{}, Address(), gas, ErrDepth};
  const Address from = caller.Address();
  if (!canTransfer(from, value)) return {{}, Address(), gas, ErrInsufficientBalance};
  // Outside the frame's snapshot: a failed creation still uses the nonce.
  const uint64_t nonce = state_->GetNonce(from);
  state_->SetNonce(from, nonce + 1);

  const Hash existing = state_->GetCodeHash(address);
  if (state_->GetNonce(address) != 0 ||
      (existing != Hash() && existing != types::accounts::emptyCodeHash)) {
    return {{}, Address(), 0, ErrContractAddressCollision};
  }

  const int snapshot = state_->Snapshot();
  state_->CreateAccount(address, true);
  if (chainRules_.IsEIP158) state_->SetNonce(address, 1);
  transfer(from, address, value);

  Contract contract(caller, address, value, gas);
  contract.SetCodeOptionalHash(address, code);

  if (vmConfig_.NoRecursion && depth > 0) return {{}, address, gas, Error()};

  Clock::time_point start;
  if (tracing()) {
    vmConfig_.Tracer->CaptureStart(depth, from, address, true, code.code, gas, value);
    start = Clock::now();
  }
  Interpreter::Result r = run(contract, {}, false);
  const bool max_code_size_exceeded =
      chainRules_.IsEIP158 && r.output.size() > static_cast<size_t>(params::MaxCodeSize);
  if (!r.err && !max_code_size_exceeded) {
    const uint64_t deposit = r.output.size() * params::CreateDataGas;
    if (contract.UseGas(deposit)) {
      state_->SetCode(address, r.output);
    } else {
      r.err = ErrCodeStoreOutOfGas;
    }
  }
  if (max_code_size_exceeded ||
      (r.err && (chainRules_.IsHomestead || !(r.err == ErrCodeStoreOutOfGas)))) {
    state_->RevertToSnapshot(snapshot);
    if (!(r.err == errExecutionReverted)) contract.Gas = 0;
  }
  if (max_code_size_exceeded && !r.err) r.err = errMaxCodeSizeExceeded;
  if (tracing()) {
    vmConfig_.Tracer->CaptureEnd(depth, r.output, gas - contract.Gas, Clock::now() - start, r.err);
  }
  return {std::move(r.output), address, contract.Gas, std::move(r.err)};
}

}  // namespace state::core::vm
