// Opcode values the frame machinery itself looks at. The names of every
// instruction and the per-fork tables live with the instruction sets.
#pragma once

#include <cstdint>

namespace state::core::vm {

using OpCode = uint8_t;

inline constexpr OpCode STOP = 0x00;
inline constexpr OpCode JUMPDEST = 0x5b;
inline constexpr OpCode PUSH1 = 0x60;
inline constexpr OpCode PUSH32 = 0x7f;
inline constexpr OpCode CALL = 0xf1;

constexpr bool IsPushOp(OpCode op) { return op >= PUSH1 && op <= PUSH32; }

}  // namespace state::core::vm
