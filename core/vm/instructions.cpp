#include "core/vm/instructions.h"

#include "common/u256/arithmetic.h"
#include "common/u256/bitwise.h"
#include "common/u256/division.h"
#include "common/u256/convert.h"
#include "core/vm/interpreter.h"
#include "core/vm/memory.h"
#include "core/vm/stack.h"

namespace state::core::vm {

namespace u256 = common::u256;

namespace {
const Uint256 kOne(1);
}  // namespace

// Bodies that read only the stack; the other arguments are the common shape.
#define STATE_VM_BODY(name)                                                             \
  ExecResult name(uint64_t&, EVMInterpreter&, Contract&, Memory&, Stack& stack)

// pop a, peek b; b := f(a, b).
#define STATE_VM_POP_PEEK(name, f) \
  STATE_VM_BODY(name) {            \
    const Uint256 a = stack.pop(); \
    Uint256& b = stack.peek();     \
    b = f;                         \
    return {};                     \
  }

// pop a, pop b; push f(a, b).
#define STATE_VM_POP_POP(name, f)  \
  STATE_VM_BODY(name) {            \
    const Uint256 a = stack.pop(); \
    const Uint256 b = stack.pop(); \
    stack.push(f);                 \
    return {};                     \
  }

inline Uint256 Bool(bool v) { return Uint256(v ? 1 : 0); }

STATE_VM_POP_PEEK(opAdd, u256::Add(a, b))
STATE_VM_POP_PEEK(opSub, u256::Sub(a, b))
STATE_VM_POP_POP(opMul, u256::Mul(a, b))
STATE_VM_POP_PEEK(opDiv, u256::Div(a, b))
STATE_VM_POP_POP(opSdiv, u256::SDiv(a, b))
STATE_VM_POP_POP(opMod, u256::Mod(a, b))
STATE_VM_POP_POP(opSmod, u256::SMod(a, b))
STATE_VM_POP_PEEK(opLt, Bool(u256::Lt(a, b)))
STATE_VM_POP_PEEK(opGt, Bool(u256::Gt(a, b)))
STATE_VM_POP_PEEK(opSlt, Bool(u256::Slt(a, b)))
STATE_VM_POP_PEEK(opSgt, Bool(u256::Sgt(a, b)))
STATE_VM_POP_PEEK(opEq, Bool(a == b))
STATE_VM_POP_POP(opAnd, u256::And(a, b))
STATE_VM_POP_PEEK(opOr, u256::Or(a, b))
STATE_VM_POP_PEEK(opXor, u256::Xor(a, b))
STATE_VM_POP_PEEK(opByte, u256::Byte(a, b))
STATE_VM_POP_PEEK(opSHL, u256::Shl(a, b))
STATE_VM_POP_PEEK(opSHR, u256::Shr(a, b))
STATE_VM_POP_POP(opSAR, u256::Sar(a, b))

// pop a, b, c; push f(a, b, c).
#define STATE_VM_POP3(name, f)     \
  STATE_VM_BODY(name) {            \
    const Uint256 a = stack.pop(); \
    const Uint256 b = stack.pop(); \
    const Uint256 c = stack.pop(); \
    stack.push(f);                 \
    return {};                     \
  }

STATE_VM_POP3(opAddmod, u256::AddMod(a, b, c))
STATE_VM_POP3(opMulmod, u256::MulMod(a, b, c))

// The three short cases first: exponent 0, base 0, exponent 1.
STATE_VM_BODY(opExp) {
  const Uint256 a = stack.pop();
  const Uint256 b = stack.pop();
  if (u256::IsZero(b)) {
    stack.push(kOne);
  } else if (u256::IsZero(a) || b == kOne) {
    stack.push(a);
  } else {
    stack.push(u256::Exp(a, b));
  }
  return {};
}

// An index of 31 or more leaves the next item where it is.
STATE_VM_BODY(opSignExtend) {
  const Uint256 a = stack.pop();
  Uint256& b = stack.peek();
  b = u256::SignExtend(a, b);
  return {};
}

STATE_VM_BODY(opIszero) {
  Uint256& a = stack.peek();
  a = Bool(u256::IsZero(a));
  return {};
}

STATE_VM_BODY(opNot) {
  Uint256& a = stack.peek();
  a = u256::Not(a);
  return {};
}

}  // namespace state::core::vm

namespace state::core::vm {

// The interpreter's sponge is made on the first SHA3 and reset for each later one.
ExecResult opSha3(uint64_t&, EVMInterpreter& interpreter, Contract&, Memory& memory,
                  Stack& stack) {
  const Uint256 offset = stack.pop();
  Uint256& size = stack.peek();
  const std::span<const uint8_t> data =
      memory.GetPtr(static_cast<int64_t>(offset[0]), static_cast<int64_t>(size[0]));
  if (!interpreter.hasher) {
    interpreter.hasher.emplace(crypto::keccak::NewKeccak256());
  } else {
    interpreter.hasher->Reset();
  }
  interpreter.hasher->Write(data);
  interpreter.hasher->Read(interpreter.hasherBuf);
  EVM& evm = interpreter.evm();
  if (evm.vmConfig().EnablePreimageRecording) {
    evm.state().AddPreimage(Hash(interpreter.hasherBuf), data);
  }
  size = u256::detail::Load32(interpreter.hasherBuf.data());
  return {};
}

}  // namespace state::core::vm
