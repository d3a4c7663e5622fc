// The dynamic gas of instructions whose price depends on their operands, on
// memory growth or on state, and the memory-size functions that tell the loop
// how far an instruction's memory reaches.
//
// All gas arithmetic is unsigned 64-bit; every sum or product that would pass
// 2^64 - 1 fails with errGasUintOverflow, which the loop reports as out of gas.
#pragma once

#include <cstdint>

#include "core/vm/common.h"
#include "core/vm/jump_table.h"

namespace state::core::vm {

// The quadratic memory charge for growing to new_size bytes (whole words):
// the difference to what this memory has been charged so far. lastGasCost is
// updated even when the instruction then cannot pay.
GasResult memoryGasCost(Memory& mem, uint64_t new_size);
// The gas granted to a nested call: all but one 64th of what is left after
// base from EIP-150 on (capping the request), else the request itself.
GasResult callGas(bool is_eip150, uint64_t available, uint64_t base, const Uint256& requested);

#define STATE_VM_GAS(name) \
  GasResult name(EVM& evm, Contract& contract, Stack& stack, Memory& mem, uint64_t memory_size)

STATE_VM_GAS(pureMemoryGascost);
// Memory plus CopyGas per word of the length at stack position pos.
template <size_t pos>
STATE_VM_GAS(memoryCopierGas);
// LOGn: memory, LogGas, n topics and the data bytes.
template <unsigned n>
STATE_VM_GAS(makeGasLog);
STATE_VM_GAS(gasSha3);
STATE_VM_GAS(gasCreate2);
STATE_VM_GAS(gasExpFrontier);
STATE_VM_GAS(gasExpEIP158);
STATE_VM_GAS(gasSStore);
STATE_VM_GAS(gasSStoreEIP2200);
STATE_VM_GAS(gasCall);
STATE_VM_GAS(gasCallCode);
STATE_VM_GAS(gasDelegateCall);
STATE_VM_GAS(gasStaticCall);
STATE_VM_GAS(gasSelfdestruct);

#undef STATE_VM_GAS

inline constexpr gasFunc gasCreate = pureMemoryGascost;
inline constexpr gasFunc gasMLoad = pureMemoryGascost;
inline constexpr gasFunc gasMStore = pureMemoryGascost;
inline constexpr gasFunc gasMStore8 = pureMemoryGascost;
inline constexpr gasFunc gasReturn = pureMemoryGascost;
inline constexpr gasFunc gasRevert = pureMemoryGascost;
inline constexpr gasFunc gasCallDataCopy = memoryCopierGas<2>;
inline constexpr gasFunc gasCodeCopy = memoryCopierGas<2>;
inline constexpr gasFunc gasReturnDataCopy = memoryCopierGas<2>;
inline constexpr gasFunc gasExtCodeCopy = memoryCopierGas<3>;

// Memory-size functions: the end of the range an instruction touches.
MemSize memorySha3(const Stack& s);
MemSize memoryCallDataCopy(const Stack& s);
MemSize memoryReturnDataCopy(const Stack& s);
MemSize memoryCodeCopy(const Stack& s);
MemSize memoryExtCodeCopy(const Stack& s);
MemSize memoryMLoad(const Stack& s);
MemSize memoryMStore(const Stack& s);
MemSize memoryMStore8(const Stack& s);
MemSize memoryCreate(const Stack& s);
MemSize memoryCreate2(const Stack& s);
MemSize memoryReturn(const Stack& s);
MemSize memoryRevert(const Stack& s);
MemSize memoryLog(const Stack& s);
// The larger of the return area and the argument area; an overflowing return
// area is reported without looking at the arguments.
MemSize memoryCall(const Stack& s);
MemSize memoryDelegateCall(const Stack& s);
MemSize memoryStaticCall(const Stack& s);

}  // namespace state::core::vm
