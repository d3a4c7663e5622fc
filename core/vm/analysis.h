// Code analysis: which code positions are instruction bytes and which are
// push data (the jump-destination bitmap), and the basic blocks the fast
// interpreter loop checks and charges at once.
//
// Bitmap: position p is the bit 0x80 >> (p % 8) of byte p / 8; a set bit
// marks push data.
//
// Blocks: a block starts where the loop enters straight-line code (pc 0, a
// jump destination, the instruction after one that ends a block) and holds
// the run of instructions from there whose only checks are the stack bounds
// and the constant gas, up to and including the first instruction that ends
// it (a jump, a halt, GAS, or one with a dynamic part). An instruction the
// rules call generic is never in a block: the loop runs it with every check
// of its own. A block is analysed the first time the loop enters it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/vm/opcodes.h"

namespace state::core::vm {

using bitvec = std::vector<uint8_t>;

// L / 8 + 5 bytes for L code bytes: the spare bytes take the marks of a final
// push whose data runs past the end of the code.
bitvec codeBitmap(std::span<const uint8_t> code);

inline void bitvecSet(bitvec& bits, uint64_t pos) {
  bits[pos / 8] |= static_cast<uint8_t>(0x80 >> (pos % 8));
}
// Marks the eight positions pos .. pos + 7.
inline void bitvecSet8(bitvec& bits, uint64_t pos) {
  const uint8_t a = static_cast<uint8_t>(0xff >> (pos % 8));
  bits[pos / 8] |= a;
  bits[pos / 8 + 1] |= static_cast<uint8_t>(~a);
}
// True when pos is an instruction byte.
inline bool codeSegment(const bitvec& bits, uint64_t pos) {
  return ((bits[pos / 8] >> (7 - pos % 8)) & 1) == 0;
}

// What the block analysis knows of one opcode under one instruction set.
struct OpRule {
  enum Role : uint8_t {
    kGeneric,     // not in blocks: checked and charged on its own
    kMember,      // straight-line: only stack bounds and constant gas
    kTerminator,  // ends its block; its own stack bounds and constant gas are the block's
  };
  Role role = kGeneric;
  uint8_t length = 1;  // code bytes of a member (1 + n for PUSHn)
  int8_t delta = 0;    // a member's change of the stack height
  uint32_t minStack = 0;
  uint32_t maxStack = 0;
  uint64_t constantGas = 0;
};
using OpRules = std::array<OpRule, 256>;

// The stack bounds and gas a block needs at entry. gas saturates at
// 2^64 - 1, so a block no frame can pay is still checked exactly.
struct CodeBlock {
  uint64_t gas = 0;
  int32_t minLen = 0;  // least stack height at entry
  int32_t maxLen = 0;  // greatest stack height at entry (below minLen: never enterable)
};

// Extra bytes after the code in CodeAnalysis::code(): zeros, so reading
// past the end gives STOP and the missing bytes of a cut-off push are zero.
inline constexpr size_t kCodePadding = 33;

// The analysis of one code, for one set of rules at a time. The code and the
// bitmap never move once made; a block found later may move the others, so
// callers copy a block rather than keep a reference to it.
class CodeAnalysis {
 public:
  explicit CodeAnalysis(std::span<const uint8_t> code);
  CodeAnalysis(const CodeAnalysis&) = delete;
  CodeAnalysis& operator=(const CodeAnalysis&) = delete;

  // The code followed by kCodePadding zero bytes.
  const uint8_t* code() const { return code_.data(); }
  size_t codeSize() const { return size_; }

  // True when pos is a JUMPDEST instruction byte. REQUIRES: pos < codeSize().
  bool validJumpdest(uint64_t pos) {
    if (code_[pos] != JUMPDEST) return false;
    if (bitmap_.empty()) bitmap_ = codeBitmap(std::span<const uint8_t>(code_.data(), size_));
    return codeSegment(bitmap_, pos);
  }
  bool hasBitmap() const { return !bitmap_.empty(); }

  // Starts over when the rules are not those the blocks were built for.
  void useRules(uint64_t rules_id) {
    if (rules_id == rulesId_) return;
    rulesId_ = rules_id;
    blocks_.clear();
    std::fill(blockAt_.begin(), blockAt_.end(), 0);
  }
  // The block entered at pc, analysed on first use (empty when the
  // instruction at pc is generic). The reference is valid until the next
  // call. REQUIRES: pc < codeSize() and useRules called with these rules.
  const CodeBlock& blockAt(uint64_t pc, const OpRules& rules) {
    if (blockAt_.empty()) blockAt_.assign(size_, 0);
    const uint32_t i = blockAt_[pc];
    if (i != 0) [[likely]] return blocks_[i - 1];
    return analyse(pc, rules);
  }

 private:
  const CodeBlock& analyse(uint64_t pc, const OpRules& rules);

  std::vector<uint8_t> code_;
  size_t size_;
  bitvec bitmap_;                  // empty until the first jump
  uint64_t rulesId_ = 0;
  std::vector<uint32_t> blockAt_;  // 1 + the index of the block entered at a position; 0: none yet
  std::vector<CodeBlock> blocks_;
};

}  // namespace state::core::vm
