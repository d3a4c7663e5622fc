// The instruction bodies. The pure word instructions (arithmetic, comparison
// and bitwise) and SHA3 come first. Each takes
// its operands from the stack (a is the top, b the next, c the third), pops
// what it consumes and writes its result into the slot it peeked, or pushes
// it. The loop has checked the stack depth and charged the gas, so none of
// them fails: every one returns no output and no error.
#pragma once

#include <cstdint>

#include "core/vm/jump_table.h"

namespace state::core::vm {

#define STATE_VM_INSTRUCTION(name)                                                             \
  ExecResult name(uint64_t& pc, EVMInterpreter& interpreter, Contract& contract, Memory& memory, \
                  Stack& stack)

STATE_VM_INSTRUCTION(opAdd);
STATE_VM_INSTRUCTION(opSub);
STATE_VM_INSTRUCTION(opMul);
STATE_VM_INSTRUCTION(opDiv);
STATE_VM_INSTRUCTION(opSdiv);
STATE_VM_INSTRUCTION(opMod);
STATE_VM_INSTRUCTION(opSmod);
STATE_VM_INSTRUCTION(opAddmod);
STATE_VM_INSTRUCTION(opMulmod);
STATE_VM_INSTRUCTION(opExp);
STATE_VM_INSTRUCTION(opSignExtend);
STATE_VM_INSTRUCTION(opLt);
STATE_VM_INSTRUCTION(opGt);
STATE_VM_INSTRUCTION(opSlt);
STATE_VM_INSTRUCTION(opSgt);
STATE_VM_INSTRUCTION(opEq);
STATE_VM_INSTRUCTION(opIszero);
STATE_VM_INSTRUCTION(opAnd);
STATE_VM_INSTRUCTION(opOr);
STATE_VM_INSTRUCTION(opXor);
STATE_VM_INSTRUCTION(opNot);
STATE_VM_INSTRUCTION(opByte);
STATE_VM_INSTRUCTION(opSHL);
STATE_VM_INSTRUCTION(opSHR);
STATE_VM_INSTRUCTION(opSAR);
STATE_VM_INSTRUCTION(opSha3);

// Environment, block, memory, storage and flow. Only RETURNDATACOPY, JUMP and
// JUMPI fail.
STATE_VM_INSTRUCTION(opAddress);
STATE_VM_INSTRUCTION(opBalance);
STATE_VM_INSTRUCTION(opOrigin);
STATE_VM_INSTRUCTION(opCaller);
STATE_VM_INSTRUCTION(opCallValue);
STATE_VM_INSTRUCTION(opCallDataLoad);
STATE_VM_INSTRUCTION(opCallDataSize);
STATE_VM_INSTRUCTION(opCallDataCopy);
STATE_VM_INSTRUCTION(opCodeSize);
STATE_VM_INSTRUCTION(opCodeCopy);
STATE_VM_INSTRUCTION(opGasprice);
STATE_VM_INSTRUCTION(opExtCodeSize);
STATE_VM_INSTRUCTION(opExtCodeCopy);
STATE_VM_INSTRUCTION(opReturnDataSize);
STATE_VM_INSTRUCTION(opReturnDataCopy);
STATE_VM_INSTRUCTION(opExtCodeHash);
STATE_VM_INSTRUCTION(opBlockhash);
STATE_VM_INSTRUCTION(opCoinbase);
STATE_VM_INSTRUCTION(opTimestamp);
STATE_VM_INSTRUCTION(opNumber);
STATE_VM_INSTRUCTION(opDifficulty);
STATE_VM_INSTRUCTION(opGasLimit);
STATE_VM_INSTRUCTION(opChainID);
STATE_VM_INSTRUCTION(opSelfBalance);
STATE_VM_INSTRUCTION(opPop);
STATE_VM_INSTRUCTION(opMload);
STATE_VM_INSTRUCTION(opMstore);
STATE_VM_INSTRUCTION(opMstore8);
STATE_VM_INSTRUCTION(opSload);
STATE_VM_INSTRUCTION(opSstore);
STATE_VM_INSTRUCTION(opJump);
STATE_VM_INSTRUCTION(opJumpi);
STATE_VM_INSTRUCTION(opJumpdest);
STATE_VM_INSTRUCTION(opPc);
STATE_VM_INSTRUCTION(opMsize);
STATE_VM_INSTRUCTION(opGas);
STATE_VM_INSTRUCTION(opPush1);
// PUSHn (n = 2 ... 32); a push cut off by the end of the code reads its
// missing low-order bytes as zero.
template <unsigned n>
STATE_VM_INSTRUCTION(makePush);
template <unsigned n>
STATE_VM_INSTRUCTION(makeDup);
template <unsigned n>
STATE_VM_INSTRUCTION(makeSwap);
// LOGn: the first topic popped is topic 0; the data is a copy of memory.
template <unsigned n>
STATE_VM_INSTRUCTION(makeLog);

// Calls, creation and halting. Failed nested frames push 0; none of these
// returns an error of its own.
STATE_VM_INSTRUCTION(opCreate);
STATE_VM_INSTRUCTION(opCreate2);
STATE_VM_INSTRUCTION(opCall);
STATE_VM_INSTRUCTION(opCallCode);
STATE_VM_INSTRUCTION(opDelegateCall);
STATE_VM_INSTRUCTION(opStaticCall);
STATE_VM_INSTRUCTION(opStop);
STATE_VM_INSTRUCTION(opReturn);
STATE_VM_INSTRUCTION(opRevert);
STATE_VM_INSTRUCTION(opSuicide);

#undef STATE_VM_INSTRUCTION

// The definition of a body that may leave some of its arguments unused.
#define STATE_VM_OP_BODY(name)                                                             \
  ExecResult name([[maybe_unused]] uint64_t& pc, [[maybe_unused]] EVMInterpreter& interp, \
                  [[maybe_unused]] Contract& contract, [[maybe_unused]] Memory& memory,    \
                  [[maybe_unused]] Stack& stack)

}  // namespace state::core::vm
