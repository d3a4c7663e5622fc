#include "core/vm/analysis.h"

#include "core/vm/opcodes.h"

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

}  // namespace state::core::vm
