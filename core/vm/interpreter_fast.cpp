// The fast loop: frames without a tracer, entered by basic blocks.
//
// Each opcode of the interpreter's table gets a role for the block analysis
// (analysis.h) and a label here. A member is an instruction whose body is the
// standard one for its opcode, in its standard form (no dynamic gas, no
// memory, no flags, the standard stack bounds): it cannot fail, reads no gas
// and moves pc only past itself, so its checks are the block's. Every other
// valid instruction is a terminator, the last of its block: its own stack
// bounds and constant gas are still charged with the block, and everything
// after them (write protection, memory, dynamic gas, the body) runs at its
// step exactly as in the plain loop, with the gas the plain loop would have
// left at that point. An invalid opcode ends a block before it.
//
// The common members and a few terminators (STOP, JUMP, JUMPI, GAS, and the
// memory loads and stores while memory needs no growth) run here in place on
// the stack; the others are called through the table.
#include <atomic>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "common/u256/convert.h"
#include "core/vm/errors.h"
#include "core/vm/gas_table.h"
#include "core/vm/instructions.h"
#include "core/vm/instructions_words.h"
#include "core/vm/interpreter.h"
#include "core/vm/opcodes.h"

namespace state::core::vm {

namespace u256 = common::u256;
using common::errors::Errorf;

namespace {

std::atomic<uint64_t> nextRulesId{1};
std::atomic<FastLoopFault> faultForTest{FastLoopFault::kNone};

// The word members: label, opcode, body, items taken, and what the label
// runs (instructions_words.h; the heavier ones out of line, below).
#define STATE_VM_FAST_WORDS(X)                                                          \
  X(Add, 0x01, opAdd, 2, words::add)                                                    \
  X(Mul, 0x02, opMul, 2, mulCall)                                                       \
  X(Sub, 0x03, opSub, 2, words::sub)                                                    \
  X(Div, 0x04, opDiv, 2, divCall)                                                       \
  X(Sdiv, 0x05, opSdiv, 2, sdivCall)                                                    \
  X(Mod, 0x06, opMod, 2, modCall)                                                       \
  X(Smod, 0x07, opSmod, 2, smodCall)                                                    \
  X(Addmod, 0x08, opAddmod, 3, addModCall)                                              \
  X(Mulmod, 0x09, opMulmod, 3, mulModCall)                                              \
  X(Exp, 0x0a, opExp, 2, expCall)                                                       \
  X(SignExtend, 0x0b, opSignExtend, 2, signExtendCall)                                  \
  X(Lt, 0x10, opLt, 2, words::lt)                                                       \
  X(Gt, 0x11, opGt, 2, words::gt)                                                       \
  X(Slt, 0x12, opSlt, 2, words::slt)                                                    \
  X(Sgt, 0x13, opSgt, 2, words::sgt)                                                    \
  X(Eq, 0x14, opEq, 2, words::eq)                                                       \
  X(Iszero, 0x15, opIszero, 1, words::isZero)                                           \
  X(And, 0x16, opAnd, 2, words::bitAnd)                                                 \
  X(Or, 0x17, opOr, 2, words::bitOr)                                                    \
  X(Xor, 0x18, opXor, 2, words::bitXor)                                                 \
  X(Not, 0x19, opNot, 1, words::bitNot)                                                 \
  X(Byte, 0x1a, opByte, 2, words::byte)                                                 \
  X(Shl, 0x1b, opSHL, 2, shiftFast<shlCall>)                                            \
  X(Shr, 0x1c, opSHR, 2, shiftFast<shrCall>)                                            \
  X(Sar, 0x1d, opSAR, 2, shiftFast<sarCall>)

// 1 ... 16 and 1 ... 32, for the PUSH, DUP and SWAP families.
#define STATE_VM_FAST_16(X) \
  X(1) X(2) X(3) X(4) X(5) X(6) X(7) X(8) X(9) X(10) X(11) X(12) X(13) X(14) X(15) X(16)
#define STATE_VM_FAST_32(X)                                                                   \
  STATE_VM_FAST_16(X)                                                                          \
  X(17) X(18) X(19) X(20) X(21) X(22) X(23) X(24) X(25) X(26) X(27) X(28) X(29) X(30) X(31) \
  X(32)

enum Kind : uint8_t {
  kInvalid,
  kCallMember,      // a member without a label of its own: its body through the table
  kCallTerminator,  // a terminator without a label of its own: its remaining steps
  kStop,
  kJump,
  kJumpi,
  kGas,
  kMload,
  kMstore,
  kMstore8,
  kPop,
  kJumpdest,
  kPc,
  kMsize,
#define STATE_VM_KIND(label, op, body, pops, f) k##label,
  STATE_VM_FAST_WORDS(STATE_VM_KIND)
#undef STATE_VM_KIND
#define STATE_VM_KIND(n) kPush##n,
  STATE_VM_FAST_32(STATE_VM_KIND)
#undef STATE_VM_KIND
#define STATE_VM_KIND(n) kDup##n,
  STATE_VM_FAST_16(STATE_VM_KIND)
#undef STATE_VM_KIND
#define STATE_VM_KIND(n) kSwap##n,
  STATE_VM_FAST_16(STATE_VM_KIND)
#undef STATE_VM_KIND
  kKinds
};

// The standard member at an opcode: its body, stack effect and label.
struct Member {
  executionFunc body = nullptr;
  uint8_t pops = 0;
  uint8_t pushes = 0;
  uint8_t kind = kCallMember;
};

template <size_t... I>
void fillStackMembers(std::array<Member, 256>& m, std::index_sequence<I...>) {
  ((m[0x61 + I] = {makePush<I + 2>, 0, 1, static_cast<uint8_t>(kPush2 + I)}), ...);
  ((m[0x80 + I] = {makeDup<I + 1>, I + 1, I + 2, static_cast<uint8_t>(kDup1 + I)}), ...);
  ((m[0x90 + I] = {makeSwap<I + 1>, I + 2, I + 2, static_cast<uint8_t>(kSwap1 + I)}), ...);
}

const std::array<Member, 256>& members() {
  static const std::array<Member, 256> m = [] {
    std::array<Member, 256> t{};
#define STATE_VM_MEMBER(label, op, body, pops, f) t[op] = {body, pops, 1, k##label};
    STATE_VM_FAST_WORDS(STATE_VM_MEMBER)
#undef STATE_VM_MEMBER
    // Environment and state reads: called through the table.
    for (auto [op, f] : std::initializer_list<std::pair<OpCode, executionFunc>>{
             {0x30, opAddress}, {0x32, opOrigin}, {0x33, opCaller}, {0x34, opCallValue},
             {0x36, opCallDataSize}, {0x38, opCodeSize}, {0x3a, opGasprice},
             {0x3d, opReturnDataSize}, {0x41, opCoinbase}, {0x42, opTimestamp},
             {0x43, opNumber}, {0x44, opDifficulty}, {0x45, opGasLimit}, {0x46, opChainID},
             {0x47, opSelfBalance}}) {
      t[op] = {f, 0, 1, kCallMember};
    }
    for (auto [op, f] : std::initializer_list<std::pair<OpCode, executionFunc>>{
             {0x31, opBalance}, {0x35, opCallDataLoad}, {0x3b, opExtCodeSize},
             {0x3f, opExtCodeHash}, {0x40, opBlockhash}, {0x54, opSload}}) {
      t[op] = {f, 1, 1, kCallMember};
    }
    t[0x50] = {opPop, 1, 0, kPop};
    t[0x58] = {opPc, 0, 1, kPc};
    t[0x59] = {opMsize, 0, 1, kMsize};
    t[0x5b] = {opJumpdest, 0, 0, kJumpdest};
    t[0x60] = {opPush1, 0, 1, kPush1};
    fillStackMembers(t, std::make_index_sequence<16>());
    [&]<size_t... I>(std::index_sequence<I...>) {
      ((t[0x71 + I] = {makePush<I + 18>, 0, 1, static_cast<uint8_t>(kPush18 + I)}), ...);
    }(std::make_index_sequence<15>());
    return t;
  }();
  return m;
}

bool noFlags(const operation& o) {
  return !o.halts && !o.jumps && !o.writes && !o.reverts && !o.returns;
}
bool plain(const operation& o) {
  return noFlags(o) && o.dynamicGas == nullptr && o.memorySize == nullptr;
}

// The label of a terminator: its own where the entry has the standard form.
uint8_t terminatorKind(const operation& o) {
  const bool bare = o.dynamicGas == nullptr && o.memorySize == nullptr && !o.writes &&
                    !o.reverts && !o.returns;
  if (o.execute == opStop && bare && o.halts && !o.jumps) return kStop;
  if (o.execute == opJump && bare && o.jumps && !o.halts && o.minStack == 1) return kJump;
  if (o.execute == opJumpi && bare && o.jumps && !o.halts && o.minStack == 2) return kJumpi;
  if (o.execute == opGas && plain(o) && o.maxStack == maxStackFor(0, 1)) return kGas;
  if (noFlags(o) && o.dynamicGas == gasMLoad) {
    if (o.execute == opMload && o.memorySize == memoryMLoad && o.minStack == 1) return kMload;
    if (o.execute == opMstore && o.memorySize == memoryMStore && o.minStack == 2) return kMstore;
    if (o.execute == opMstore8 && o.memorySize == memoryMStore8 && o.minStack == 2) {
      return kMstore8;
    }
  }
  return kCallTerminator;
}

// Limb i of the n code bytes at p read as a big-endian number. Reads up to
// 8 bytes past the n, which the code's padding holds.
template <unsigned n, unsigned i>
uint64_t pushLimb(const uint8_t* p) {
  if constexpr (n >= 8 * (i + 1)) {
    return u256::detail::LoadBigEndian64(p + n - 8 * (i + 1));
  } else if constexpr (n > 8 * i) {
    return u256::detail::LoadBigEndian64(p) >> (8 * (8 - (n - 8 * i)));
  } else {
    return 0;
  }
}
template <unsigned n>
void pushBytes(Uint256& d, const uint8_t* p) {
  words::put(d, pushLimb<n, 0>(p), pushLimb<n, 1>(p), pushLimb<n, 2>(p), pushLimb<n, 3>(p));
}

struct Classified {
  OpRules rules;
  std::array<uint8_t, 256> kinds;
};

Classified classify(const JumpTable& table) {
  Classified c;
  const std::array<Member, 256>& standard = members();
  for (size_t op = 0; op < 256; ++op) {
    const operation& o = table[op];
    OpRule& r = c.rules[op];
    r = OpRule{};
    r.minStack = o.minStack;
    r.maxStack = o.maxStack;
    r.constantGas = o.constantGas;
    if (!o.valid) {
      c.kinds[op] = kInvalid;
      continue;
    }
    const Member& m = standard[op];
    // STOP stays a terminator (the code's padding is STOP), and so does
    // CALL, whose value the write protection looks at.
    if (m.body != nullptr && o.execute == m.body && plain(o) && op != STOP && op != CALL &&
        o.minStack == m.pops && o.maxStack == maxStackFor(m.pops, m.pushes)) {
      r.role = OpRule::kMember;
      r.delta = static_cast<int8_t>(m.pushes - m.pops);
      r.length = static_cast<uint8_t>(IsPushOp(static_cast<OpCode>(op)) ? op - PUSH1 + 2 : 1);
      c.kinds[op] = m.kind;
      continue;
    }
    r.role = OpRule::kTerminator;
    c.kinds[op] = terminatorKind(o);
  }
  return c;
}

// The seven forks' sets, classified once: most machines run one unchanged.
const Classified* forkClassified(const JumpTable* set) {
  struct Entry {
    const JumpTable* set;
    Classified c;
  };
  static const std::vector<Entry>* entries = [] {
    auto* e = new std::vector<Entry>();
    for (const JumpTable* t : {&frontierInstructionSet(), &homesteadInstructionSet(),
                               &tangerineWhistleInstructionSet(), &spuriousDragonInstructionSet(),
                               &byzantiumInstructionSet(), &constantinopleInstructionSet(),
                               &istanbulInstructionSet()}) {
      e->push_back({t, classify(*t)});
    }
    return e;
  }();
  for (const Entry& e : *entries) {
    if (e.set == set) return &e.c;
  }
  return nullptr;
}

}  // namespace

void SetFastLoopFaultForTest(FastLoopFault fault) { faultForTest.store(fault); }

void EVMInterpreter::makeFastRules(const JumpTable* set) {
  fast_.id = nextRulesId.fetch_add(1, std::memory_order_relaxed);
  fast_.fault = faultForTest.load(std::memory_order_relaxed);
  if (const Classified* c = set != nullptr ? forkClassified(set) : nullptr) {
    fast_.rules = c->rules;
    fast_.kinds = c->kinds;
  } else {
    Classified fresh = classify(*table_);
    fast_.rules = fresh.rules;
    fast_.kinds = fresh.kinds;
  }
  if (fast_.fault == FastLoopFault::kTerminatorGasLeftOut) {
    for (OpRule& r : fast_.rules) {
      if (r.role == OpRule::kTerminator) r.constantGas = 0;
    }
  }
}

// The steps of the fast loop that call out anyway, and its ways out. Kept out
// of the loop so that its hot labels have the registers to themselves. They
// work on the frame in cur_ and take the stack pointer as the loop has it.
struct EVMInterpreter::FastSteps {
  // A member without a label: its body through the table. Returns the new sp.
  [[gnu::noinline]] static Uint256* member(EVMInterpreter& in, Uint256* sp, const uint8_t* ip) {
    const FastFrame& f = in.cur_;
    uint64_t pc = static_cast<uint64_t>(ip - f.code);
    f.frame->stack.setSp(sp);
    (*in.table_)[*ip].execute(pc, in, *f.contract, f.frame->memory, f.frame->stack);
    return f.frame->stack.sp();
  }

  // A terminator without a label, after its block's checks: the rest of the
  // plain loop's steps. True to go on at pc; false when the frame ends with out.
  [[gnu::noinline]] static bool terminator(EVMInterpreter& in, Uint256* sp, uint64_t& pc,
                                           Result& out) {
    const FastFrame f = in.cur_;
    Contract& contract = *f.contract;
    Stack& stack = f.frame->stack;
    Memory& mem = f.frame->memory;
    stack.setSp(sp);
    const OpCode op = f.code[pc];
    const operation& o = (*in.table_)[op];
    if (in.readOnly_ && in.evm_->chainRules().IsByzantium) [[unlikely]] {
      if (o.writes || (op == CALL && !u256::IsZero(stack.Back(2)))) {
        // Refused before its constant gas, which the block had charged.
        contract.Gas += in.fast_.rules[op].constantGas;
        out = {{}, errWriteProtection};
        return false;
      }
    }
    if (o.memorySize != nullptr || o.dynamicGas != nullptr) {
      uint64_t cost = 0;
      if (Error err = in.chargeDynamic(o, contract, stack, mem, cost)) {
        out = {{}, std::move(err)};
        return false;
      }
    }
    // A nested frame run by the body puts cur_ back when it ends.
    ExecResult r = o.execute(pc, in, contract, mem, stack);
    if (o.returns) in.setReturnData(r.output);
    if (r.err) [[unlikely]] {
      out = {{}, std::move(r.err)};
      return false;
    }
    if (o.reverts) {
      out = {in.takeBuffer(r.output), errExecutionReverted};
      return false;
    }
    if (o.halts) {
      out = {in.takeBuffer(r.output), Error()};
      return false;
    }
    if (!o.jumps) ++pc;
    return true;
  }

  [[gnu::noinline]] static Result invalid(EVMInterpreter& in, Uint256* sp, const uint8_t* ip) {
    in.cur_.frame->stack.setSp(sp);
    return {{}, Errorf("invalid opcode 0x{:x}", *ip)};
  }
  [[gnu::noinline]] static Result fail(EVMInterpreter& in, Uint256* sp, const FixedError& err) {
    in.cur_.frame->stack.setSp(sp);
    return {{}, err};
  }
  // The rest of the frame in the plain loop, from pc.
  [[gnu::noinline]] static Result plain(EVMInterpreter& in, Uint256* sp, uint64_t pc) {
    const FastFrame& f = in.cur_;
    f.frame->stack.setSp(sp);
    return in.loop<false>(*f.contract, *f.frame, pc);
  }
};

namespace {

// The heavier word operations, called from the loop rather than copied into it.
#define STATE_VM_OUT_OF_LINE(f) \
  [[gnu::noinline]] Uint256* f##Call(Uint256* sp) { return words::f(sp); }
STATE_VM_OUT_OF_LINE(mul)
STATE_VM_OUT_OF_LINE(div)
STATE_VM_OUT_OF_LINE(sdiv)
STATE_VM_OUT_OF_LINE(mod)
STATE_VM_OUT_OF_LINE(smod)
STATE_VM_OUT_OF_LINE(addMod)
STATE_VM_OUT_OF_LINE(mulMod)
STATE_VM_OUT_OF_LINE(exp)
STATE_VM_OUT_OF_LINE(signExtend)
STATE_VM_OUT_OF_LINE(shl)
STATE_VM_OUT_OF_LINE(shr)
STATE_VM_OUT_OF_LINE(sar)
#undef STATE_VM_OUT_OF_LINE

// A shift by 256 or more, the constant result of random operands, in the
// loop; a shorter one out of line.
template <Uint256* (*f)(Uint256*)>
Uint256* shiftFast(Uint256* sp) {
  if (!words::wholeShift(sp[-1])) return f(sp);
  const uint64_t fill = f == sarCall && u256::IsNegative(sp[-2]) ? ~uint64_t{0} : 0;
  words::put(sp[-2], fill, fill, fill, fill);
  return sp - 1;
}

}  // namespace

Interpreter::Result EVMInterpreter::fastLoop(Contract& contract, Frame& frame) {
  static const void* const labels[kKinds] = {
      &&l_invalid, &&l_call_member, &&l_call_terminator, &&l_stop, &&l_jump, &&l_jumpi,
      &&l_gas, &&l_mload, &&l_mstore, &&l_mstore8, &&l_pop, &&l_jumpdest, &&l_pc, &&l_msize,
#define STATE_VM_LABEL(label, op, body, pops, f) &&l_##label,
      STATE_VM_FAST_WORDS(STATE_VM_LABEL)
#undef STATE_VM_LABEL
#define STATE_VM_LABEL(n) &&l_push##n,
      STATE_VM_FAST_32(STATE_VM_LABEL)
#undef STATE_VM_LABEL
#define STATE_VM_LABEL(n) &&l_dup##n,
      STATE_VM_FAST_16(STATE_VM_LABEL)
#undef STATE_VM_LABEL
#define STATE_VM_LABEL(n) &&l_swap##n,
      STATE_VM_FAST_16(STATE_VM_LABEL)
#undef STATE_VM_LABEL
  };
  if (!fast_.dispatchReady) {
    for (size_t op = 0; op < 256; ++op) fast_.dispatch[op] = labels[fast_.kinds[op]];
    fast_.dispatchReady = true;
  }
  struct Restore {
    EVMInterpreter& in;
    FastFrame saved;
    ~Restore() { in.cur_ = saved; }
  } restore{*this, cur_};
  CodeAnalysis& analysis = contract.analysis();
  analysis.useRules(fast_.id);
  cur_.contract = &contract;
  cur_.frame = &frame;
  cur_.analysis = &analysis;
  cur_.code = analysis.code();
  cur_.size = analysis.codeSize();
  cur_.base = frame.stack.base();

  // In registers: the instruction pointer and the stack pointer.
  const uint8_t* ip = cur_.code;
  Uint256* sp = frame.stack.sp();

// Members go on to the next instruction of their block; terminators and
// anything that leaves the block go through enter.
#define NEXT() goto* fast_.dispatch[*ip]
#define PC() static_cast<uint64_t>(ip - cur_.code)

enter:
  if (evm_->aborted()) [[unlikely]] return {};
  {
    const uint64_t pc = PC();
    // Past the end of the code: STOP as the plain loop reads it.
    if (pc >= cur_.size) [[unlikely]] return FastSteps::plain(*this, sp, pc);
    const CodeBlock& b = cur_.analysis->blockAt(pc, fast_.rules);
    const int32_t len = static_cast<int32_t>(sp - cur_.base);
    Contract& c = *cur_.contract;
    if (len < b.minLen || len > b.maxLen || c.Gas < b.gas) [[unlikely]] {
      if (fast_.fault == FastLoopFault::kInexactFallback && c.Gas < b.gas) {
        return FastSteps::fail(*this, sp, ErrOutOfGas);
      }
      return FastSteps::plain(*this, sp, pc);
    }
    c.Gas -= b.gas;
  }
  NEXT();

  // ---- members

#define STATE_VM_WORD_LABEL(label, op, body, pops, f) \
  l_##label:                                          \
  sp = f(sp);                                         \
  ++ip;                                               \
  NEXT();
  STATE_VM_FAST_WORDS(STATE_VM_WORD_LABEL)
#undef STATE_VM_WORD_LABEL

l_pop:
  --sp;
  ++ip;
  NEXT();
l_jumpdest:
  ++ip;
  NEXT();
l_pc:
  words::put(*sp++, PC());
  ++ip;
  NEXT();
l_msize:
  words::put(*sp++, cur_.frame->memory.Len());
  ++ip;
  NEXT();
#define STATE_VM_PUSH_LABEL(n) \
  l_push##n:                   \
  pushBytes<n>(*sp++, ip + 1); \
  ip += n + 1;                 \
  NEXT();
  STATE_VM_FAST_32(STATE_VM_PUSH_LABEL)
#undef STATE_VM_PUSH_LABEL
#define STATE_VM_DUP_LABEL(n) \
  l_dup##n:                   \
  *sp = sp[-(n)];             \
  ++sp;                       \
  ++ip;                       \
  NEXT();
  STATE_VM_FAST_16(STATE_VM_DUP_LABEL)
#undef STATE_VM_DUP_LABEL
#define STATE_VM_SWAP_LABEL(n)     \
  l_swap##n:                       \
  std::swap(sp[-1], sp[-1 - (n)]); \
  ++ip;                            \
  NEXT();
  STATE_VM_FAST_16(STATE_VM_SWAP_LABEL)
#undef STATE_VM_SWAP_LABEL

l_call_member:
  sp = FastSteps::member(*this, sp, ip);
  ++ip;
  NEXT();

  // ---- terminators

l_stop:
  return {};

l_jump: {
  const Uint256& dest = sp[-1];
  --sp;
  if ((dest[1] | dest[2] | dest[3]) != 0 || dest[0] >= cur_.size ||
      !cur_.analysis->validJumpdest(dest[0])) {
    return FastSteps::fail(*this, sp, errInvalidJump);
  }
  ip = cur_.code + dest[0];
  goto enter;
}

l_jumpi: {
  const Uint256& dest = sp[-1];
  const Uint256& cond = sp[-2];
  sp -= 2;
  if (u256::IsZero(cond)) {
    ++ip;
    goto enter;
  }
  if ((dest[1] | dest[2] | dest[3]) != 0 || dest[0] >= cur_.size ||
      !cur_.analysis->validJumpdest(dest[0])) {
    return FastSteps::fail(*this, sp, errInvalidJump);
  }
  ip = cur_.code + dest[0];
  goto enter;
}

l_gas:
  words::put(*sp++, cur_.contract->Gas);
  ++ip;
  goto enter;

  // Memory that needs no growth costs no dynamic gas; growth, and offsets
  // that overflow, take the table's steps.
l_mload: {
  Uint256& a = sp[-1];
  const Memory& mem = cur_.frame->memory;
  const uint64_t len = mem.Len();
  if ((a[1] | a[2] | a[3]) != 0 || a[0] > len || len - a[0] < 32) goto l_call_terminator;
  words::put(a, u256::detail::Load32(mem.Data().data() + a[0]));
  ++ip;
  goto enter;
}
l_mstore: {
  const Uint256& a = sp[-1];
  Memory& mem = cur_.frame->memory;
  const uint64_t len = mem.Len();
  if ((a[1] | a[2] | a[3]) != 0 || a[0] > len || len - a[0] < 32) goto l_call_terminator;
  mem.Set32(a[0], sp[-2]);
  sp -= 2;
  ++ip;
  goto enter;
}
l_mstore8: {
  const Uint256& a = sp[-1];
  Memory& mem = cur_.frame->memory;
  if ((a[1] | a[2] | a[3]) != 0 || a[0] >= mem.Len()) goto l_call_terminator;
  const uint8_t byte = static_cast<uint8_t>(sp[-2][0]);
  mem.Set(a[0], 1, std::span<const uint8_t>(&byte, 1));
  sp -= 2;
  ++ip;
  goto enter;
}

l_call_terminator: {
  Result out;
  uint64_t pc = PC();
  if (!FastSteps::terminator(*this, sp, pc, out)) return out;
  sp = cur_.frame->stack.sp();
  // A body may set any pc; enter reads past the end as STOP.
  if (pc >= cur_.size) return FastSteps::plain(*this, sp, pc);
  ip = cur_.code + pc;
  goto enter;
}

l_invalid:
  return FastSteps::invalid(*this, sp, ip);

#undef PC
#undef NEXT
}

}  // namespace state::core::vm
