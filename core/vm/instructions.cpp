/*
 * Generates the pure word instructions from one macro and writes SHA3 by hand. A generated body
 * passes the stack pointer to its function in words and stores the pointer it gets back, so that
 * function both reads the operands and pops them. SHA3 instead hashes a range of memory, using the
 * hasher and digest buffer kept in the interpreter.
 */
#include "core/vm/instructions.h"

#include "common/u256/convert.h"
#include "core/vm/instructions_words.h"
#include "core/vm/interpreter.h"
#include "core/vm/memory.h"
#include "core/vm/stack.h"

namespace state::core::vm {

namespace u256 = common::u256;

// Bodies that read only the stack; the other arguments are the common shape.
#define STATE_VM_BODY(name) \
  ExecResult name(uint64_t&, EVMInterpreter&, Contract&, Memory&, Stack& stack)

// The operation of instructions_words.h on the stack in place.
#define STATE_VM_WORD(name, f)       \
  STATE_VM_BODY(name) {              \
    stack.setSp(words::f(stack.sp())); \
    return {};                       \
  }

STATE_VM_WORD(opAdd, add)
STATE_VM_WORD(opSub, sub)
STATE_VM_WORD(opMul, mul)
STATE_VM_WORD(opDiv, div)
STATE_VM_WORD(opSdiv, sdiv)
STATE_VM_WORD(opMod, mod)
STATE_VM_WORD(opSmod, smod)
STATE_VM_WORD(opLt, lt)
STATE_VM_WORD(opGt, gt)
STATE_VM_WORD(opSlt, slt)
STATE_VM_WORD(opSgt, sgt)
STATE_VM_WORD(opEq, eq)
STATE_VM_WORD(opAnd, bitAnd)
STATE_VM_WORD(opOr, bitOr)
STATE_VM_WORD(opXor, bitXor)
STATE_VM_WORD(opByte, byte)
STATE_VM_WORD(opSHL, shl)
STATE_VM_WORD(opSHR, shr)
STATE_VM_WORD(opSAR, sar)
STATE_VM_WORD(opAddmod, addMod)
STATE_VM_WORD(opMulmod, mulMod)
STATE_VM_WORD(opExp, exp)
STATE_VM_WORD(opSignExtend, signExtend)
STATE_VM_WORD(opIszero, isZero)
STATE_VM_WORD(opNot, bitNot)

#undef STATE_VM_WORD
#undef STATE_VM_BODY

}  // namespace state::core::vm

namespace state::core::vm {

// The interpreter's sponge is made on the first SHA3 and reset for each later one.
ExecResult opSha3(uint64_t&, EVMInterpreter& interpreter, Contract&, Memory& memory,
                  Stack& stack) {
  const Uint256 offset = stack.pop();
  // The reference stays on the stack slot: it is read as the length first and overwritten with the
  // digest at the end.
  Uint256& size = stack.peek();
  const std::span<const uint8_t> data =
      memory.GetPtr(static_cast<int64_t>(offset[0]), static_cast<int64_t>(size[0]));
  if (!interpreter.hasher) {
    interpreter.hasher.emplace(crypto::keccak::NewKeccak256());
  } else {
    // Without the reset the new data would be appended to what the previous SHA3 hashed.
    interpreter.hasher->Reset();
  }
  interpreter.hasher->Write(data);
  // Fills hasherBuf, which the preimage key and the result below both use, so it must come before
  // them.
  interpreter.hasher->Read(interpreter.hasherBuf);
  EVM& evm = interpreter.evm();
  if (evm.vmConfig().EnablePreimageRecording) {
    evm.state().AddPreimage(Hash(interpreter.hasherBuf), data);
  }
  size = u256::detail::Load32(interpreter.hasherBuf.data());
  return {};
}

}  // namespace state::core::vm
