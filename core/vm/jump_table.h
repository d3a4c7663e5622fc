// One instruction's entry of an instruction set, and the 256-entry table the
// interpreter loop dispatches through. Every piece of per-opcode knowledge
// the loop needs sits in the entry, so the loop treats all opcodes alike.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "common/errors/error.h"
#include "core/vm/common.h"

namespace state::core::vm {

using common::errors::Error;

class Contract;
class EVM;
class EVMInterpreter;
class Memory;
class Stack;

// What an instruction body gives back. The output is a view valid until the
// next instruction (of memory, or of a buffer the interpreter owns); the loop
// copies what it keeps.
struct ExecResult {
  std::span<const uint8_t> output;
  Error err;
};

// The body: it may change pc (jumps).
using executionFunc = ExecResult (*)(uint64_t& pc, EVMInterpreter& interpreter, Contract& contract,
                                     Memory& memory, Stack& stack);

struct GasResult {
  uint64_t gas = 0;
  Error err;
};
// The dynamic gas of an instruction that will need memory_size bytes of memory.
using gasFunc = GasResult (*)(EVM& evm, Contract& contract, Stack& stack, Memory& memory,
                              uint64_t memory_size);
// The end of the memory range an instruction touches (0 for an empty range).
using memorySizeFunc = MemSize (*)(const Stack& stack);

struct operation {
  executionFunc execute = nullptr;
  uint64_t constantGas = 0;
  gasFunc dynamicGas = nullptr;
  // Items taken; and 1024 + taken - pushed, so the stack never exceeds 1024.
  uint32_t minStack = 0;
  uint32_t maxStack = 0;
  memorySizeFunc memorySize = nullptr;
  bool halts = false;    // the frame ends with the output and no error
  bool jumps = false;    // the body sets pc itself
  bool writes = false;   // refused in a static frame from Byzantium on
  bool valid = false;    // the opcode exists in this set
  bool reverts = false;  // the frame ends with the output and errExecutionReverted
  bool returns = false;  // the output becomes the return data
};

using JumpTable = std::array<operation, 256>;

// Gas tiers of the constant prices.
inline constexpr uint64_t GasQuickStep = 2;
inline constexpr uint64_t GasFastestStep = 3;
inline constexpr uint64_t GasFastStep = 5;
inline constexpr uint64_t GasMidStep = 8;
inline constexpr uint64_t GasSlowStep = 10;
inline constexpr uint64_t GasExtStep = 20;

// Fresh tables, each fork's the previous one's plus its patches.
JumpTable newFrontierInstructionSet();
JumpTable newHomesteadInstructionSet();
JumpTable newTangerineWhistleInstructionSet();
JumpTable newSpuriousDragonInstructionSet();
JumpTable newByzantiumInstructionSet();
JumpTable newConstantinopleInstructionSet();
JumpTable newIstanbulInstructionSet();

// The seven tables built once by Init(); read-only afterwards.
const JumpTable& frontierInstructionSet();
const JumpTable& homesteadInstructionSet();
const JumpTable& tangerineWhistleInstructionSet();
const JumpTable& spuriousDragonInstructionSet();
const JumpTable& byzantiumInstructionSet();
const JumpTable& constantinopleInstructionSet();
const JumpTable& istanbulInstructionSet();

// Patches jt for EIP 1344, 1884 or 2200. The patches set values, so applying
// one twice, or several in any order, gives the same table. Any other number
// leaves jt untouched and fails with "undefined eip %d".
Error EnableEIP(int eip_num, JumpTable& jt);

// maxStack of an instruction that takes pop items and pushes push.
constexpr uint32_t maxStackFor(uint32_t pop, uint32_t push) { return 1024 + pop - push; }

}  // namespace state::core::vm
