#include "core/vm/analysis.h"

#include <algorithm>

namespace state::core::vm {

bitvec codeBitmap(std::span<const uint8_t> code) {
  bitvec bits(code.size() / 8 + 5);
  for (uint64_t pc = 0; pc < code.size();) {
    const OpCode op = code[pc++];
    if (!IsPushOp(op)) continue;
    unsigned n = op - PUSH1 + 1;
    for (; n >= 8; n -= 8, pc += 8) bitvecSet8(bits, pc);
    for (; n > 0; --n, ++pc) bitvecSet(bits, pc);
  }
  return bits;
}

CodeAnalysis::CodeAnalysis(std::span<const uint8_t> code) : size_(code.size()) {
  code_.reserve(code.size() + kCodePadding);
  code_.assign(code.begin(), code.end());
  code_.resize(code.size() + kCodePadding, 0);
}

// Members advance by at most 33 bytes and every padding byte is STOP, which
// the rules never make a member, so the walk stays inside the padded code.
const CodeBlock& CodeAnalysis::analyse(uint64_t pc, const OpRules& rules) {
  uint64_t gas = 0;
  int64_t height = 0;  // relative to the entry height
  int64_t min_len = 0;
  int64_t max_len = INT32_MAX;
  for (uint64_t p = pc;;) {
    const OpRule& r = rules[code_[p]];
    if (r.role == OpRule::kGeneric) break;
    min_len = std::max<int64_t>(min_len, int64_t{r.minStack} - height);
    max_len = std::min<int64_t>(max_len, int64_t{r.maxStack} - height);
    if (__builtin_add_overflow(gas, r.constantGas, &gas)) gas = UINT64_MAX;
    if (r.role == OpRule::kTerminator) break;
    height += r.delta;
    p += r.length;
  }
  CodeBlock b;
  b.gas = gas;
  b.minLen = static_cast<int32_t>(std::min<int64_t>(min_len, INT32_MAX));
  b.maxLen = static_cast<int32_t>(std::max<int64_t>(max_len, -1));
  blocks_.push_back(b);
  blockAt_[pc] = static_cast<uint32_t>(blocks_.size());
  return blocks_.back();
}

}  // namespace state::core::vm
