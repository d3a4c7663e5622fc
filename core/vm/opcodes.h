// The opcode byte with its names. The per-fork tables of what each opcode
// does live in jump_table.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace state::core::vm {

using OpCode = uint8_t;

inline constexpr OpCode STOP = 0x00;
inline constexpr OpCode JUMP = 0x56;
inline constexpr OpCode JUMPDEST = 0x5b;
inline constexpr OpCode PUSH1 = 0x60;
inline constexpr OpCode PUSH32 = 0x7f;
inline constexpr OpCode CALL = 0xf1;

constexpr bool IsPushOp(OpCode op) { return op >= PUSH1 && op <= PUSH32; }
// PUSH1 to PUSH32.
constexpr bool IsPush(OpCode op) { return IsPushOp(op); }
constexpr bool IsStaticJump(OpCode op) { return op == JUMP; }

// The opcode's name ("SHA3", "SELFDESTRUCT", and "PUSH", "DUP", "SWAP" for
// the three pseudo-opcodes 0xb0 to 0xb2); "Missing opcode 0x%x" otherwise.
std::string String(OpCode op);
// The opcode of an instruction name (not of the pseudo-names).
std::optional<OpCode> StringToOp(std::string_view name);

}  // namespace state::core::vm
