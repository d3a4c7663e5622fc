// Environment, block, memory, storage, flow, push, dup, swap and log bodies.
#include <algorithm>
#include <cstring>
#include <memory>

#include "common/u256/convert.h"
#include "core/types/log.h"
#include "core/vm/contract.h"
#include "core/vm/errors.h"
#include "core/vm/evm.h"
#include "core/vm/instructions.h"
#include "core/vm/interpreter.h"
#include "core/vm/memory.h"
#include "core/vm/stack.h"

namespace state::core::vm {

namespace u256 = common::u256;

namespace {

#define BODY(name) STATE_VM_OP_BODY(name)

// [start, start + size) of data clipped to its end; start and size as words.
std::span<const uint8_t> clip(std::span<const uint8_t> data, const Uint256& start,
                              uint64_t size) {
  const uint64_t n = data.size();
  // The whole word is tested, so a start of 2^64 or more counts as past the end, and the test
  // against n keeps n - s.value from wrapping. With 10 bytes of data, start 8 and size 32 give the
  // last 2 bytes; start 10 gives none.
  const Uint64Value s = bigUint64(start);
  if (s.overflow || s.value >= n) return {};
  return data.subspan(s.value, std::min(size, n - s.value));
}

// size bytes of data from start, zero-padded, written at mem_offset.
void copyPadded(Memory& memory, const Uint256& mem_offset, std::span<const uint8_t> data,
                const Uint256& start, const Uint256& size) {
  // The loop has sized memory for [mem_offset, mem_offset + size), so both
  // fit in 64 bits whenever size is not 0.
  if (u256::IsZero(size)) return;
  memory.SetPadded(mem_offset[0], size[0], clip(data, start, size[0]));
}

Uint256 fromAddress(const Address& a) { return u256::FromAddress(a); }

}  // namespace

BODY(opAddress) {
  stack.push(fromAddress(contract.Address()));
  return {};
}

BODY(opBalance) {
  // a is the stack slot itself: its address is converted first and the balance then replaces it.
  Uint256& a = stack.peek();
  a = u256::FromBig(interp.evm().state().GetBalance(u256::ToAddress(a)));
  return {};
}

BODY(opOrigin) {
  stack.push(fromAddress(interp.evm().context.Origin));
  return {};
}

BODY(opCaller) {
  stack.push(fromAddress(contract.Caller()));
  return {};
}

BODY(opCallValue) {
  stack.push(contract.Value());
  return {};
}

BODY(opCallDataLoad) {
  Uint256& a = stack.peek();
  uint8_t word[32] = {};
  // With 5 bytes of input and offset 3, src holds 2 bytes; they become the two highest bytes of
  // the word and the other 30 stay zero. An offset past the end loads 0.
  const std::span<const uint8_t> src = clip(contract.Input, a, 32);
  // An empty span may carry a null pointer, which memcpy must not be given even for zero bytes.
  if (!src.empty()) std::memcpy(word, src.data(), src.size());
  a = u256::detail::Load32(word);
  return {};
}

BODY(opCallDataSize) {
  stack.push(Uint256(contract.Input.size()));
  return {};
}

BODY(opCallDataCopy) {
  const Uint256 mem_offset = stack.pop();
  const Uint256 data_offset = stack.pop();
  const Uint256 length = stack.pop();
  copyPadded(memory, mem_offset, contract.Input, data_offset, length);
  return {};
}

BODY(opCodeSize) {
  stack.push(Uint256(contract.Code.size()));
  return {};
}

BODY(opCodeCopy) {
  const Uint256 mem_offset = stack.pop();
  const Uint256 code_offset = stack.pop();
  const Uint256 length = stack.pop();
  copyPadded(memory, mem_offset, contract.Code, code_offset, length);
  return {};
}

// A price of 2^256 or more is taken modulo 2^256.
BODY(opGasprice) {
  stack.push(u256::FromBig(interp.evm().context.GasPrice));
  return {};
}

BODY(opExtCodeSize) {
  Uint256& a = stack.peek();
  a = Uint256(static_cast<uint64_t>(interp.evm().state().GetCodeSize(u256::ToAddress(a))));
  return {};
}

BODY(opExtCodeCopy) {
  const Address addr = u256::ToAddress(stack.pop());
  const Uint256 mem_offset = stack.pop();
  const Uint256 code_offset = stack.pop();
  const Uint256 length = stack.pop();
  // The operands are already popped, so a zero length can leave here without fetching the code.
  if (u256::IsZero(length)) return {};
  const CodeRef code = interp.evm().state().GetCode(addr);
  copyPadded(memory, mem_offset, CodeBytes(code), code_offset, length);
  return {};
}

BODY(opReturnDataSize) {
  stack.push(Uint256(interp.returnData.size()));
  return {};
}

// dataOffset + length on exact integers: a sum of 2^64 or more (also one that
// would wrap at 2^256) is out of bounds.
BODY(opReturnDataCopy) {
  const Uint256 mem_offset = stack.pop();
  const Uint256 data_offset = stack.pop();
  const Uint256 length = stack.pop();
  const Uint64Value off = bigUint64(data_offset);
  const Uint64Value len = bigUint64(length);
  uint64_t end;
  // The end is tested even for a zero length: with 4 bytes of return data, offset 4 and length 0
  // pass, offset 5 and length 0 fail. Unlike the call data and code copies, nothing is padded.
  if (off.overflow || len.overflow || __builtin_add_overflow(off.value, len.value, &end) ||
      interp.returnData.size() < end) {
    return {{}, errReturnDataOutOfBounds};
  }
  memory.Set(mem_offset[0], len.value,
             std::span<const uint8_t>(interp.returnData).subspan(off.value, len.value));
  return {};
}

BODY(opExtCodeHash) {
  Uint256& a = stack.peek();
  const Address addr = u256::ToAddress(a);
  IntraBlockState& st = interp.evm().state();
  a = st.Empty(addr) ? Uint256() : u256::FromHash(st.GetCodeHash(addr));
  return {};
}

// One of the 256 blocks before the current one; below block 257 only the
// upper bound limits the window.
BODY(opBlockhash) {
  Uint256& a = stack.peek();
  const EVM& evm = interp.evm();
  const BigInt& number = evm.context.BlockNumber;
  bool inside;
  if (number.IsUint64()) {
    const uint64_t n = number.Uint64();
    const Uint64Value v = bigUint64(a);
    // v.value < n comes first so that n - v.value cannot wrap. At block 1000 the accepted numbers
    // are 744 to 999; at block 100 they are 0 to 99. The current block is refused.
    inside = !v.overflow && v.value < n && n - v.value <= 256;
  } else if (number.Sign() < 0) {
    inside = false;
  } else {
    // The current number needs more than 64 bits here, so the same window is tested on big
    // integers.
    const BigInt want = u256::ToBig(a);
    inside = want < number && number - want <= BigInt(256);
  }
  a = inside ? u256::FromHash(evm.context.GetHash(a[0])) : Uint256();
  return {};
}

BODY(opCoinbase) {
  stack.push(fromAddress(interp.evm().context.Coinbase));
  return {};
}

BODY(opTimestamp) {
  stack.push(u256::FromBig(interp.evm().context.Time));
  return {};
}

BODY(opNumber) {
  stack.push(u256::FromBig(interp.evm().context.BlockNumber));
  return {};
}

BODY(opDifficulty) {
  stack.push(u256::FromBig(interp.evm().context.Difficulty));
  return {};
}

BODY(opGasLimit) {
  stack.push(Uint256(interp.evm().context.GasLimit));
  return {};
}

// A configuration without a chain id answers 0.
BODY(opChainID) {
  stack.push(u256::FromBig(interp.evm().chainRules().ChainID));
  return {};
}

BODY(opSelfBalance) {
  stack.push(u256::FromBig(interp.evm().state().GetBalance(contract.Address())));
  return {};
}

BODY(opPop) {
  stack.pop();
  return {};
}

BODY(opMload) {
  Uint256& a = stack.peek();
  // There is no bounds check here: memory must already cover the 32 bytes from a[0] before the
  // body runs.
  a = u256::detail::Load32(memory.Data().data() + a[0]);
  return {};
}

BODY(opMstore) {
  const Uint256 offset = stack.pop();
  const Uint256 value = stack.pop();
  memory.Set32(offset[0], value);
  return {};
}

BODY(opMstore8) {
  const Uint256 offset = stack.pop();
  const Uint256 value = stack.pop();
  // Only the lowest byte is kept: 0x1234 stores 0x34.
  const uint8_t b = static_cast<uint8_t>(value[0]);
  memory.Set(offset[0], 1, std::span<const uint8_t>(&b, 1));
  return {};
}

BODY(opSload) {
  Uint256& a = stack.peek();
  a = u256::FromHash(interp.evm().state().GetState(contract.Address(), u256::ToHash(a)));
  return {};
}

// The slot is read before it is written, whether or not the storage-size
// bookkeeping is on.
BODY(opSstore) {
  const Hash key = u256::ToHash(stack.pop());
  const Hash value = u256::ToHash(stack.pop());
  EVM& evm = interp.evm();
  IntraBlockState& st = evm.state();
  const Address self = contract.Address();
  // Must precede SetState, since a later read would give the new value as prev.
  const Hash prev = st.GetState(self, key);
  st.SetState(self, key, value);
  if (evm.ChainConfig().IsEIP2027(evm.context.BlockNumber)) {
    st.SetStorageSize(self, prev, key, value);
  }
  return {};
}

BODY(opJump) {
  const Uint256 dest = stack.pop();
  // The check takes the full 256-bit word before the next line narrows it to 64 bits; otherwise
  // 2^64 + 5 would pass for 5.
  if (!contract.validJumpdest(dest)) return {{}, errInvalidJump};
  pc = dest[0];
  return {};
}

// A zero condition falls through whatever the destination.
BODY(opJumpi) {
  const Uint256 dest = stack.pop();
  const Uint256 cond = stack.pop();
  if (u256::IsZero(cond)) {
    // The body moves pc itself on both paths, so the loop must not advance it after a jump
    // instruction.
    ++pc;
    return {};
  }
  if (!contract.validJumpdest(dest)) return {{}, errInvalidJump};
  pc = dest[0];
  return {};
}

BODY(opJumpdest) { return {}; }

BODY(opPc) {
  // pc still points at this instruction, so PC pushes its own position.
  stack.push(Uint256(pc));
  return {};
}

BODY(opMsize) {
  stack.push(Uint256(memory.Len()));
  return {};
}

BODY(opGas) {
  // The loop has already charged this instruction, so the value excludes its own cost.
  stack.push(Uint256(contract.Gas));
  return {};
}

BODY(opPush1) {
  // Leaves pc on the immediate byte; the loop's own step then moves on to the next opcode.
  ++pc;
  stack.push(Uint256(contract.GetByte(pc)));
  return {};
}

template <unsigned n>
BODY(makePush) {
  const size_t len = contract.Code.size();
  // Both ends are clamped to the code length, so end is never below start. In a 10-byte code, a
  // PUSH4 at pc 7 has start 8 and end 10: two bytes are read into word[28] and word[29], while
  // word[30] and word[31] stay zero. A push on the last byte reads nothing and pushes 0.
  const size_t start = std::min<uint64_t>(pc + 1, len);
  const size_t end = std::min<size_t>(start + n, len);
  uint8_t word[32] = {};
  // Right-padded to n bytes: the bytes read sit at the top of the n-byte number.
  std::memcpy(word + 32 - n, contract.Code.data() + start, end - start);
  stack.push(u256::detail::Load32(word));
  // Advances by the full n even when the code ended early: the PUSH4 at pc 7 leaves pc at 11,
  // beyond the end.
  pc += n;
  return {};
}

template <unsigned n>
BODY(makeDup) {
  stack.dup(n);
  return {};
}

template <unsigned n>
BODY(makeSwap) {
  stack.swap(n);
  return {};
}

template <unsigned n>
BODY(makeLog) {
  const Uint256 m_start = stack.pop();
  const Uint256 m_size = stack.pop();
  auto log = std::make_shared<types::Log>();
  log->Topics.reserve(n);
  // The topics lie under the offset and size, so those two must be popped first. LOG0 skips the
  // loop and has no topics.
  for (unsigned i = 0; i < n; ++i) log->Topics.push_back(u256::ToHash(stack.pop()));
  log->Data = memory.GetCopy(static_cast<int64_t>(m_start[0]), static_cast<int64_t>(m_size[0]));
  log->Address = contract.Address();
  EVM& evm = interp.evm();
  log->BlockNumber = evm.context.BlockNumber.Uint64();
  // log is empty after the move, so its fields must be set before this.
  evm.state().AddLog(std::move(log));
  return {};
}

#define INSTANTIATE(tmpl, n) \
  template ExecResult tmpl<n>(uint64_t&, EVMInterpreter&, Contract&, Memory&, Stack&);
#define INSTANTIATE_1_16(tmpl)                                                             \
  INSTANTIATE(tmpl, 1) INSTANTIATE(tmpl, 2) INSTANTIATE(tmpl, 3) INSTANTIATE(tmpl, 4)     \
  INSTANTIATE(tmpl, 5) INSTANTIATE(tmpl, 6) INSTANTIATE(tmpl, 7) INSTANTIATE(tmpl, 8)     \
  INSTANTIATE(tmpl, 9) INSTANTIATE(tmpl, 10) INSTANTIATE(tmpl, 11) INSTANTIATE(tmpl, 12)  \
  INSTANTIATE(tmpl, 13) INSTANTIATE(tmpl, 14) INSTANTIATE(tmpl, 15) INSTANTIATE(tmpl, 16)

// The header only declares these templates, so other source files can link only against the values
// of n listed here: 1 to 16 for DUP and SWAP, 1 to 32 for PUSH, 0 to 4 for LOG. Another n needs
// its own line.
INSTANTIATE_1_16(makeDup)
INSTANTIATE_1_16(makeSwap)
INSTANTIATE_1_16(makePush)
INSTANTIATE(makePush, 17) INSTANTIATE(makePush, 18) INSTANTIATE(makePush, 19)
INSTANTIATE(makePush, 20) INSTANTIATE(makePush, 21) INSTANTIATE(makePush, 22)
INSTANTIATE(makePush, 23) INSTANTIATE(makePush, 24) INSTANTIATE(makePush, 25)
INSTANTIATE(makePush, 26) INSTANTIATE(makePush, 27) INSTANTIATE(makePush, 28)
INSTANTIATE(makePush, 29) INSTANTIATE(makePush, 30) INSTANTIATE(makePush, 31)
INSTANTIATE(makePush, 32)
INSTANTIATE(makeLog, 0) INSTANTIATE(makeLog, 1) INSTANTIATE(makeLog, 2) INSTANTIATE(makeLog, 3)
INSTANTIATE(makeLog, 4)

#undef INSTANTIATE_1_16
#undef INSTANTIATE
#undef BODY

}  // namespace state::core::vm
