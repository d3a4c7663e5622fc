/*
 * Builds the opcode tables of seven forks, from Frontier to Istanbul, and picks the one that a
 * chain's rules call for. Each later builder takes the previous fork's table by value and adds or
 * overwrites entries, so a change in an early builder reaches the later forks too, unless one of
 * them replaces the entry. The shared tables are built once, on first access or by
 * initInstructionSets, and handed out by const reference. EnableEIP patches a table the caller
 * owns, and the Istanbul builder uses it on its own copy.
 */
#include "core/vm/jump_table.h"

#include <utility>

#include "common/errors/error.h"
#include "core/vm/gas_table.h"
#include "core/vm/instructions.h"
#include "core/vm/interpreter.h"
#include "params/protocol_params.h"

namespace state::core::vm {

namespace p = params;

namespace {

// An omitted flag stays false, so {.returns = true} leaves the other four off. Designated
// initializers must follow the declaration order, so moving a field here can break the calls
// below.
struct Flags {
  bool halts = false, jumps = false, writes = false, reverts = false, returns = false;
};
constexpr Flags kHalts{.halts = true};
constexpr Flags kJumps{.jumps = true};
constexpr Flags kWrites{.writes = true};

// Makes a complete entry and marks it valid; a slot that no builder assigns keeps valid false from
// the default operation. A null dyn or mem stands for no dynamic price or no memory range.
operation Op(executionFunc f, uint64_t gas, uint32_t pop, uint32_t push, gasFunc dyn = nullptr,
             memorySizeFunc mem = nullptr, Flags flags = {}) {
  operation o;
  o.execute = f;
  o.constantGas = gas;
  o.dynamicGas = dyn;
  o.minStack = pop;
  // Two items taken and one pushed give 1024 + 2 - 1 = 1025, which a stack of at most 1024 can't
  // exceed. None taken and one pushed give 1023, which leaves room for the new item.
  o.maxStack = maxStackFor(pop, push);
  o.memorySize = mem;
  o.halts = flags.halts;
  o.jumps = flags.jumps;
  o.writes = flags.writes;
  o.valid = true;
  o.reverts = flags.reverts;
  o.returns = flags.returns;
  return o;
}

// The fold assigns one slot per index, each with its own instantiation of makePush. The caller
// passes 31 indices, 0 to 30, so slots run from 0x61 to 0x7f and widths from 2 to 32. PUSH1 has
// its own body and is set separately at 0x60.
template <size_t... I>
void fillPush(JumpTable& t, std::index_sequence<I...>) {
  // PUSH2 ... PUSH32
  ((t[0x61 + I] = Op(makePush<I + 2>, GasFastestStep, 0, 1)), ...);
}
// The counts describe how deep the instruction reaches, not what it removes. With index 15, DUP16
// at 0x8f gets 16 and 17, so its upper bound is 1023, while SWAP16 at 0x9f gets 17 and 17, so its
// bound is 1024.
template <size_t... I>
void fillDupSwap(JumpTable& t, std::index_sequence<I...>) {
  ((t[0x80 + I] = Op(makeDup<I + 1>, GasFastestStep, I + 1, I + 2)), ...);
  ((t[0x90 + I] = Op(makeSwap<I + 1>, GasFastestStep, I + 2, I + 2)), ...);
}
// A log takes a memory offset, a length and its topics, hence I + 2: LOG4 at 0xa4 takes 6 items.
// The constant price is 0, so the whole charge comes from makeGasLog.
template <size_t... I>
void fillLog(JumpTable& t, std::index_sequence<I...>) {
  ((t[0xa0 + I] = Op(makeLog<I>, 0, I + 2, 0, makeGasLog<I>, memoryLog, kWrites)), ...);
}

}  // namespace

JumpTable newFrontierInstructionSet() {
  JumpTable t{};
  t[0x00] = Op(opStop, 0, 0, 0, nullptr, nullptr, kHalts);
  t[0x01] = Op(opAdd, GasFastestStep, 2, 1);
  t[0x02] = Op(opMul, GasFastStep, 2, 1);
  t[0x03] = Op(opSub, GasFastestStep, 2, 1);
  t[0x04] = Op(opDiv, GasFastStep, 2, 1);
  t[0x05] = Op(opSdiv, GasFastStep, 2, 1);
  t[0x06] = Op(opMod, GasFastStep, 2, 1);
  t[0x07] = Op(opSmod, GasFastStep, 2, 1);
  t[0x08] = Op(opAddmod, GasMidStep, 3, 1);
  t[0x09] = Op(opMulmod, GasMidStep, 3, 1);
  // EXP has no constant part, so Spurious Dragon can reprice it by replacing the dynamic function
  // alone.
  t[0x0a] = Op(opExp, 0, 2, 1, gasExpFrontier);
  t[0x0b] = Op(opSignExtend, GasFastStep, 2, 1);
  t[0x10] = Op(opLt, GasFastestStep, 2, 1);
  t[0x11] = Op(opGt, GasFastestStep, 2, 1);
  t[0x12] = Op(opSlt, GasFastestStep, 2, 1);
  t[0x13] = Op(opSgt, GasFastestStep, 2, 1);
  t[0x14] = Op(opEq, GasFastestStep, 2, 1);
  t[0x15] = Op(opIszero, GasFastestStep, 1, 1);
  t[0x16] = Op(opAnd, GasFastestStep, 2, 1);
  t[0x17] = Op(opOr, GasFastestStep, 2, 1);
  t[0x18] = Op(opXor, GasFastestStep, 2, 1);
  t[0x19] = Op(opNot, GasFastestStep, 1, 1);
  t[0x1a] = Op(opByte, GasFastestStep, 2, 1);
  t[0x20] = Op(opSha3, p::Sha3Gas, 2, 1, gasSha3, memorySha3);
  t[0x30] = Op(opAddress, GasQuickStep, 0, 1);
  t[0x31] = Op(opBalance, p::BalanceGasFrontier, 1, 1);
  t[0x32] = Op(opOrigin, GasQuickStep, 0, 1);
  t[0x33] = Op(opCaller, GasQuickStep, 0, 1);
  t[0x34] = Op(opCallValue, GasQuickStep, 0, 1);
  t[0x35] = Op(opCallDataLoad, GasFastestStep, 1, 1);
  t[0x36] = Op(opCallDataSize, GasQuickStep, 0, 1);
  t[0x37] = Op(opCallDataCopy, GasFastestStep, 3, 0, gasCallDataCopy, memoryCallDataCopy);
  t[0x38] = Op(opCodeSize, GasQuickStep, 0, 1);
  t[0x39] = Op(opCodeCopy, GasFastestStep, 3, 0, gasCodeCopy, memoryCodeCopy);
  t[0x3a] = Op(opGasprice, GasQuickStep, 0, 1);
  t[0x3b] = Op(opExtCodeSize, p::ExtcodeSizeGasFrontier, 1, 1);
  t[0x3c] = Op(opExtCodeCopy, p::ExtcodeCopyBaseFrontier, 4, 0, gasExtCodeCopy, memoryExtCodeCopy);
  t[0x40] = Op(opBlockhash, GasExtStep, 1, 1);
  t[0x41] = Op(opCoinbase, GasQuickStep, 0, 1);
  t[0x42] = Op(opTimestamp, GasQuickStep, 0, 1);
  t[0x43] = Op(opNumber, GasQuickStep, 0, 1);
  t[0x44] = Op(opDifficulty, GasQuickStep, 0, 1);
  t[0x45] = Op(opGasLimit, GasQuickStep, 0, 1);
  t[0x50] = Op(opPop, GasQuickStep, 1, 0);
  t[0x51] = Op(opMload, GasFastestStep, 1, 1, gasMLoad, memoryMLoad);
  t[0x52] = Op(opMstore, GasFastestStep, 2, 0, gasMStore, memoryMStore);
  t[0x53] = Op(opMstore8, GasFastestStep, 2, 0, gasMStore8, memoryMStore8);
  t[0x54] = Op(opSload, p::SloadGasFrontier, 1, 1);
  t[0x55] = Op(opSstore, 0, 2, 0, gasSStore, nullptr, kWrites);
  // The flag belongs to the opcode, not to the outcome, so the body of JUMPI has to set pc for the
  // branch not taken as well.
  t[0x56] = Op(opJump, GasMidStep, 1, 0, nullptr, nullptr, kJumps);
  t[0x57] = Op(opJumpi, GasSlowStep, 2, 0, nullptr, nullptr, kJumps);
  t[0x58] = Op(opPc, GasQuickStep, 0, 1);
  t[0x59] = Op(opMsize, GasQuickStep, 0, 1);
  t[0x5a] = Op(opGas, GasQuickStep, 0, 1);
  t[0x5b] = Op(opJumpdest, p::JumpdestGas, 0, 0);
  t[0x60] = Op(opPush1, GasFastestStep, 0, 1);
  fillPush(t, std::make_index_sequence<31>());
  fillDupSwap(t, std::make_index_sequence<16>());
  fillLog(t, std::make_index_sequence<5>());
  t[0xf0] = Op(opCreate, p::CreateGas, 3, 1, gasCreate, memoryCreate,
               {.writes = true, .returns = true});
  // CALL isn't marked as writing, because under EIP-214 a static frame refuses it only when it
  // transfers value, and that depends on a stack item rather than on the opcode.
  t[0xf1] = Op(opCall, p::CallGasFrontier, 7, 1, gasCall, memoryCall, {.returns = true});
  t[0xf2] = Op(opCallCode, p::CallGasFrontier, 7, 1, gasCallCode, memoryCall, {.returns = true});
  t[0xf3] = Op(opReturn, 0, 2, 0, gasReturn, memoryReturn, kHalts);
  t[0xff] = Op(opSuicide, 0, 1, 0, gasSelfdestruct, nullptr, {.halts = true, .writes = true});
  return t;
}

JumpTable newHomesteadInstructionSet() {
  JumpTable t = newFrontierInstructionSet();
  t[0xf4] = Op(opDelegateCall, p::CallGasFrontier, 6, 1, gasDelegateCall, memoryDelegateCall,
               {.returns = true});
  return t;
}

// Changes prices only, so the number of valid opcodes stays the same. It has to build on the
// Homestead table: on the Frontier one the price for 0xf4 would land in an invalid slot.
JumpTable newTangerineWhistleInstructionSet() {
  JumpTable t = newHomesteadInstructionSet();
  t[0x31].constantGas = p::BalanceGasEIP150;
  t[0x3b].constantGas = p::ExtcodeSizeGasEIP150;
  t[0x54].constantGas = p::SloadGasEIP150;
  t[0x3c].constantGas = p::ExtcodeCopyBaseEIP150;
  t[0xf1].constantGas = p::CallGasEIP150;
  t[0xf2].constantGas = p::CallGasEIP150;
  t[0xf4].constantGas = p::CallGasEIP150;
  return t;
}

JumpTable newSpuriousDragonInstructionSet() {
  JumpTable t = newTangerineWhistleInstructionSet();
  t[0x0a].dynamicGas = gasExpEIP158;
  return t;
}

JumpTable newByzantiumInstructionSet() {
  JumpTable t = newSpuriousDragonInstructionSet();
  // STATICCALL joins after the Tangerine Whistle repricing has run, so it has to name the EIP150
  // price itself.
  t[0xfa] = Op(opStaticCall, p::CallGasEIP150, 6, 1, gasStaticCall, memoryStaticCall,
               {.returns = true});
  t[0x3d] = Op(opReturnDataSize, GasQuickStep, 0, 1);
  t[0x3e] = Op(opReturnDataCopy, GasFastestStep, 3, 0, gasReturnDataCopy, memoryReturnDataCopy);
  // REVERT sets reverts instead of halts, so the frame ends with an error and still hands over its
  // output.
  t[0xfd] = Op(opRevert, 0, 2, 0, gasRevert, memoryRevert, {.reverts = true, .returns = true});
  return t;
}

JumpTable newConstantinopleInstructionSet() {
  JumpTable t = newByzantiumInstructionSet();
  t[0x1b] = Op(opSHL, GasFastestStep, 2, 1);
  t[0x1c] = Op(opSHR, GasFastestStep, 2, 1);
  t[0x1d] = Op(opSAR, GasFastestStep, 2, 1);
  t[0x3f] = Op(opExtCodeHash, p::ExtcodeHashGasConstantinople, 1, 1);
  t[0xf5] = Op(opCreate2, p::Create2Gas, 4, 1, gasCreate2, memoryCreate2,
               {.writes = true, .returns = true});
  return t;
}

JumpTable newIstanbulInstructionSet() {
  JumpTable t = newConstantinopleInstructionSet();
  // Each of these numbers has a case in EnableEIP, so the returned errors are empty and can be
  // dropped.
  for (int eip : {1344, 1884, 2200}) EnableEIP(eip, t);
  return t;
}

Error EnableEIP(int eip_num, JumpTable& jt) {
  switch (eip_num) {
    case 1344:
      jt[0x46] = Op(opChainID, GasQuickStep, 0, 1);
      return {};
    case 1884:
      jt[0x54].constantGas = p::SloadGasEIP1884;
      jt[0x31].constantGas = p::BalanceGasEIP1884;
      // The price is set even where the opcode doesn't exist: on the Byzantium table slot 0x3f
      // takes the new price but stays invalid.
      jt[0x3f].constantGas = p::ExtcodeHashGasEIP1884;
      jt[0x47] = Op(opSelfBalance, GasFastStep, 0, 1);
      return {};
    case 2200:
      // Case 1884 writes this slot too. The order of the two patches makes no difference only as
      // long as both constants are equal; the tests expect 800 for each.
      jt[0x54].constantGas = p::SloadGasEIP2200;
      jt[0x55].dynamicGas = gasSStoreEIP2200;
      return {};
    default:
      return common::errors::Errorf("undefined eip {}", eip_num);
  }
}

namespace {

struct Sets {
  JumpTable frontier = newFrontierInstructionSet();
  JumpTable homestead = newHomesteadInstructionSet();
  JumpTable tangerineWhistle = newTangerineWhistleInstructionSet();
  JumpTable spuriousDragon = newSpuriousDragonInstructionSet();
  JumpTable byzantium = newByzantiumInstructionSet();
  JumpTable constantinople = newConstantinopleInstructionSet();
  JumpTable istanbul = newIstanbulInstructionSet();
};

// The local static is initialized once, even when several threads arrive together. The object is
// never deleted, so references to its tables stay valid while other statics are destroyed at exit.
const Sets& sets() {
  static const Sets* s = new Sets();
  return *s;
}

}  // namespace

// Forces the build now instead of at the first table access; later calls do nothing more.
void initInstructionSets() { sets(); }

const JumpTable& frontierInstructionSet() { return sets().frontier; }
const JumpTable& homesteadInstructionSet() { return sets().homestead; }
const JumpTable& tangerineWhistleInstructionSet() { return sets().tangerineWhistle; }
const JumpTable& spuriousDragonInstructionSet() { return sets().spuriousDragon; }
const JumpTable& byzantiumInstructionSet() { return sets().byzantium; }
const JumpTable& constantinopleInstructionSet() { return sets().constantinople; }
const JumpTable& istanbulInstructionSet() { return sets().istanbul; }

// Tests the newest fork first, because a chain past several forks has several flags set. With
// IsIstanbul and IsByzantium both true the answer is the Istanbul table; the reverse order would
// stop at an older one.
const JumpTable& forkInstructionSet(const params::Rules& rules) {
  if (rules.IsIstanbul) return istanbulInstructionSet();
  if (rules.IsConstantinople) return constantinopleInstructionSet();
  if (rules.IsByzantium) return byzantiumInstructionSet();
  if (rules.IsEIP158) return spuriousDragonInstructionSet();
  if (rules.IsEIP150) return tangerineWhistleInstructionSet();
  if (rules.IsHomestead) return homesteadInstructionSet();
  return frontierInstructionSet();
}

}  // namespace state::core::vm
