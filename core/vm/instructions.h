// The pure word instructions: arithmetic, comparison and bitwise. Each takes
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

#undef STATE_VM_INSTRUCTION

}  // namespace state::core::vm
