// Bodies that open nested frames and those that end the running frame.
//
// A nested frame's output is handed to the loop through the interpreter's
// scratch buffer, which the loop swaps into the return data. RETURN and
// REVERT hand over a view of memory, which the loop copies into the frame's
// own result before the memory can be reused by another frame.
#include <algorithm>

#include "common/u256/convert.h"
#include "core/vm/contract.h"
#include "core/vm/errors.h"
#include "core/vm/evm.h"
#include "core/vm/instructions.h"
#include "core/vm/interpreter.h"
#include "core/vm/memory.h"
#include "core/vm/stack.h"
#include "params/protocol_params.h"

namespace state::core::vm {

namespace u256 = common::u256;

namespace {

#define BODY(name) STATE_VM_OP_BODY(name)

std::span<const uint8_t> view(const Memory& memory, const Uint256& offset, const Uint256& size) {
  return memory.GetPtr(static_cast<int64_t>(offset[0]), static_cast<int64_t>(size[0]));
}

ExecResult keep(EVMInterpreter& interp, std::vector<uint8_t>&& output) {
  interp.recycle(std::move(interp.scratch));
  interp.scratch = std::move(output);
  return {interp.scratch, Error()};
}

// The common end of a creation: the leftover gas comes back, the output only
// after a revert.
ExecResult endCreate(EVMInterpreter& interp, Contract& contract, Stack& stack, CreateResult r,
                     bool address_on_error) {
  stack.push(!r.err || address_on_error ? u256::FromAddress(r.contractAddr) : Uint256());
  contract.Gas += r.leftOverGas;
  if (r.err == errExecutionReverted) return keep(interp, std::move(r.ret));
  interp.recycle(std::move(r.ret));
  interp.scratch.clear();
  return {interp.scratch, Error()};
}

// The common end of a call: 1 on success, the output written back on success
// or revert only.
ExecResult endCall(EVMInterpreter& interp, Contract& contract, Memory& memory, Stack& stack,
                   const Uint256& ret_offset, const Uint256& ret_size, CallResult r) {
  stack.push(Uint256(r.err ? 0 : 1));
  if (!r.err || r.err == errExecutionReverted) {
    const uint64_t n = std::min<uint64_t>(r.ret.size(), ret_size[0]);
    memory.Set(ret_offset[0], n, r.ret);
  }
  contract.Gas += r.leftOverGas;
  return keep(interp, std::move(r.ret));
}

}  // namespace

BODY(opCreate) {
  const Uint256 value = stack.pop();
  const Uint256 offset = stack.pop();
  const Uint256 size = stack.pop();
  const std::vector<uint8_t> code = memory.GetCopy(static_cast<int64_t>(offset[0]),
                                                   static_cast<int64_t>(size[0]));
  EVM& evm = interp.evm();
  uint64_t gas = contract.Gas;
  if (evm.chainRules().IsEIP150) gas -= gas / 64;
  contract.UseGas(gas);
  CreateResult r = evm.Create(contract, code, gas, value);
  // Before Homestead a creation whose code could not be stored still yields
  // its address.
  const bool address_on_error = !evm.chainRules().IsHomestead && r.err == ErrCodeStoreOutOfGas;
  return endCreate(interp, contract, stack, std::move(r), address_on_error);
}

BODY(opCreate2) {
  const Uint256 endowment = stack.pop();
  const Uint256 offset = stack.pop();
  const Uint256 size = stack.pop();
  const Uint256 salt = stack.pop();
  const std::vector<uint8_t> code = memory.GetCopy(static_cast<int64_t>(offset[0]),
                                                   static_cast<int64_t>(size[0]));
  uint64_t gas = contract.Gas;
  gas -= gas / 64;
  contract.UseGas(gas);
  CreateResult r = interp.evm().Create2(contract, code, gas, endowment, salt);
  return endCreate(interp, contract, stack, std::move(r), false);
}

// CALL and CALLCODE: the callee gets callGasTemp, plus the stipend when
// value moves.
template <CallResult (EVM::*call)(ContractRef&, const Address&, std::span<const uint8_t>, uint64_t,
                                  const Uint256&)>
ExecResult callWithValue(EVMInterpreter& interp, Contract& contract, Memory& memory,
                         Stack& stack) {
  stack.pop();  // the gas asked for; the gas function put the granted gas aside
  const Address addr = u256::ToAddress(stack.pop());
  const Uint256 value = stack.pop();
  const Uint256 in_offset = stack.pop();
  const Uint256 in_size = stack.pop();
  const Uint256 ret_offset = stack.pop();
  const Uint256 ret_size = stack.pop();
  EVM& evm = interp.evm();
  uint64_t gas = evm.callGasTemp;
  if (!u256::IsZero(value)) gas += params::CallStipend;
  CallResult r = (evm.*call)(contract, addr, view(memory, in_offset, in_size), gas, value);
  return endCall(interp, contract, memory, stack, ret_offset, ret_size, std::move(r));
}

// DELEGATECALL and STATICCALL: no value, no stipend.
template <CallResult (EVM::*call)(ContractRef&, const Address&, std::span<const uint8_t>, uint64_t)>
ExecResult callWithoutValue(EVMInterpreter& interp, Contract& contract, Memory& memory,
                            Stack& stack) {
  stack.pop();
  const Address addr = u256::ToAddress(stack.pop());
  const Uint256 in_offset = stack.pop();
  const Uint256 in_size = stack.pop();
  const Uint256 ret_offset = stack.pop();
  const Uint256 ret_size = stack.pop();
  EVM& evm = interp.evm();
  CallResult r = (evm.*call)(contract, addr, view(memory, in_offset, in_size), evm.callGasTemp);
  return endCall(interp, contract, memory, stack, ret_offset, ret_size, std::move(r));
}

BODY(opCall) { return callWithValue<&EVM::Call>(interp, contract, memory, stack); }
BODY(opCallCode) { return callWithValue<&EVM::CallCode>(interp, contract, memory, stack); }
BODY(opDelegateCall) { return callWithoutValue<&EVM::DelegateCall>(interp, contract, memory, stack); }
BODY(opStaticCall) { return callWithoutValue<&EVM::StaticCall>(interp, contract, memory, stack); }

BODY(opStop) { return {}; }

BODY(opReturn) {
  const Uint256 offset = stack.pop();
  const Uint256 size = stack.pop();
  return {view(memory, offset, size), Error()};
}

BODY(opRevert) {
  const Uint256 offset = stack.pop();
  const Uint256 size = stack.pop();
  return {view(memory, offset, size), Error()};
}

// A contract naming itself as beneficiary loses the balance: Suicide zeroes it.
BODY(opSuicide) {
  IntraBlockState& st = interp.evm().state();
  const Address self = contract.Address();
  const BigInt balance = st.GetBalance(self);
  st.AddBalance(u256::ToAddress(stack.pop()), balance);
  st.Suicide(self);
  return {};
}

#undef BODY

}  // namespace state::core::vm
