/*
 * Checks how contract code is analysed: which bytes are push data, which positions a jump may
 * reach, and how much gas and stack a run of opcodes needs at its entry. Contracts come from a
 * helper that either fixes the code's hash or leaves it out, since the hash decides whether a jump
 * analysis is shared along a chain of callers or kept private. The remaining tests cover memory
 * sizes, word counts and padded reads where values reach or pass 64 bits.
 */
#include <gtest/gtest.h>

#include <vector>

#include "common/u256/arithmetic.h"
#include "common/u256/word_testing.h"
#include "core/vm/analysis.h"
#include "core/vm/common.h"
#include "core/vm/contract.h"
#include "crypto/crypto.h"

namespace state::core::vm {
namespace {

using common::u256::testing::Pow2;

const common::Address kOrigin = common::HexToAddress("0x00000000000000000000000000000000000000aa");
const common::Address kSelf = common::HexToAddress("0x00000000000000000000000000000000000000bb");

std::unique_ptr<Contract> WithCode(ContractRef& caller, std::vector<uint8_t> code, bool hashed) {
  auto c = std::make_unique<Contract>(caller, kSelf, Uint256(), 0);
  codeAndHash ch{std::move(code), common::Hash()};
  // Hash() keeps its result in ch, so SetCodeOptionalHash is given a real hash; without this call
  // it is given the zero one.
  if (hashed) ch.Hash();
  c->SetCodeOptionalHash(kSelf, ch);
  return c;
}

TEST(CodeBitmap, SizesAndPushData) {
  // The size is len / 8 + 5, so nine bytes give 1 + 5 and empty code still gets 5.
  EXPECT_EQ(codeBitmap(std::vector<uint8_t>(9)).size(), 6u);
  EXPECT_EQ(codeBitmap({}).size(), 5u);
  // PUSH2 aa bb, PUSH1 cc, STOP: positions 1, 2 and 4 are data.
  const bitvec bits = codeBitmap(std::vector<uint8_t>{0x61, 0xaa, 0xbb, 0x60, 0xcc, 0x00});
  const bool data[] = {false, true, true, false, true, false};
  for (size_t p = 0; p < 6; ++p) EXPECT_EQ(codeSegment(bits, p), !data[p]) << p;
  // A PUSH32 over byte boundaries marks exactly its 32 data bytes.
  std::vector<uint8_t> code(40, 0x00);
  // The PUSH32 sits at position 3, so its data runs from 4 to 35 and starts and ends inside a
  // bitmap byte.
  code[3] = 0x7f;
  const bitvec b32 = codeBitmap(code);
  for (size_t p = 0; p < 40; ++p) EXPECT_EQ(codeSegment(b32, p), p < 4 || p > 35) << p;
}

TEST(CodeBitmap, FinalPushRunsPastTheEnd) {
  // The marks of the missing data land in the spare bytes.
  for (size_t len : {1, 2, 7, 8, 9, 31, 33}) {
    std::vector<uint8_t> code(len, 0x00);
    // The push at len - 1 marks positions up to len + 31. For len 33 that is bit 64, in byte 8,
    // the last of the 33 / 8 + 5 = 9 bytes.
    code.back() = 0x7f;
    const bitvec bits = codeBitmap(code);
    EXPECT_EQ(bits.size(), len / 8 + 5);
    EXPECT_TRUE(codeSegment(bits, len - 1));
  }
}

TEST(ValidJumpdest, PushDataAndBounds) {
  AccountRef origin(kOrigin);
  // PUSH2 5b 5b, JUMPDEST.
  auto c = WithCode(origin, {0x61, 0x5b, 0x5b, 0x5b}, true);
  // Positions 1 and 2 hold the JUMPDEST byte too, but as data of the PUSH2, so only position 3
  // counts.
  EXPECT_FALSE(c->validJumpdest(Uint256(1)));
  EXPECT_FALSE(c->validJumpdest(Uint256(2)));
  EXPECT_TRUE(c->validJumpdest(Uint256(3)));
  EXPECT_FALSE(c->validJumpdest(Uint256(0)));  // not a JUMPDEST

  // Refused before any analysis.
  auto d = WithCode(origin, {0x5b}, true);
  // The code is one byte long, so each of these is out of range. The low 64 bits of 2^200 are
  // zero: a check on those alone would take it for position 0, which is a JUMPDEST.
  for (const Uint256& dest : {Pow2(63), Pow2(62), Uint256(1), Pow2(200)}) {
    EXPECT_FALSE(d->validJumpdest(dest));
  }
  EXPECT_TRUE(d->jumpdests().empty());
  EXPECT_FALSE(d->hasPrivateAnalysis());
}

TEST(ValidJumpdest, AnalysisSharedByHashPrivateWithout) {
  AccountRef origin(kOrigin);
  const std::vector<uint8_t> code = {0x5b, 0x00};
  auto top = WithCode(origin, code, true);
  auto child = WithCode(*top, code, true);
  auto grandchild = WithCode(*child, code, false);  // CREATE init code: no hash
  // The addresses are compared, not the contents: the child must use its caller's own map.
  EXPECT_EQ(&child->jumpdests(), &top->jumpdests());
  EXPECT_TRUE(top->validJumpdest(Uint256(0)));
  EXPECT_TRUE(child->validJumpdest(Uint256(0)));
  // Both lookups have the same code hash, so the child's adds no second entry.
  EXPECT_EQ(top->jumpdests().size(), 1u);
  EXPECT_FALSE(child->hasPrivateAnalysis());

  // Without a hash there is no key for the shared map, so the result stays with this contract and
  // the map keeps its single entry.
  EXPECT_TRUE(grandchild->validJumpdest(Uint256(0)));
  EXPECT_TRUE(grandchild->hasPrivateAnalysis());
  EXPECT_EQ(top->jumpdests().size(), 1u);

  // Another top frame starts its own map.
  auto other = WithCode(origin, code, true);
  EXPECT_NE(&other->jumpdests(), &top->jumpdests());
}

// Rules for a few opcodes: PUSH1 and ADD members, JUMP a terminator, an
// opcode whose constant gas no frame can pay, everything else generic.
OpRules SmallRules() {
  // Each rule gives the kind, the length in bytes, the net stack change, the least and greatest
  // stack length allowed before the opcode, and its constant gas. PUSH1 allows 1023 so that its
  // result still fits in 1024.
  OpRules r{};
  r[0x60] = {OpRule::kMember, 2, 1, 0, 1023, 3};
  r[0x01] = {OpRule::kMember, 1, -1, 2, 1025, 3};
  r[0x56] = {OpRule::kTerminator, 1, 0, 1, 1025, 8};
  r[0x0c] = {OpRule::kMember, 1, 0, 0, 1024, UINT64_MAX};
  r[STOP] = {OpRule::kTerminator, 1, 0, 0, 1024, 0};
  return r;
}

TEST(CodeBlocks, GasAndStackBoundsAtEntry) {
  struct Case {
    const char* name;
    std::vector<uint8_t> code;
    uint64_t pc;
    CodeBlock want;
  };
  // Each opcode's stack bounds are carried back to the entry by the net change before it. In the
  // first case the second PUSH1 allows 1023 after one push, hence 1022 at entry, while ADD and
  // JUMP would allow more.
  const Case cases[] = {
      // 3 + 3 + 3 + 8; the ADD needs nothing below the pushes, JUMP one item.
      {"pushes, ADD, JUMP", {0x60, 1, 0x60, 2, 0x01, 0x56, 0x60}, 0, {17, 0, 1022}},
      // Entered at the ADD: it needs two items, and the jump's is its result.
      {"entered mid-way", {0x60, 1, 0x60, 2, 0x01, 0x56}, 4, {11, 2, 1025}},
      {"a generic opcode first: empty", {0xfe, 0x60, 1}, 0, {0, 0, INT32_MAX}},
      {"ends before a generic opcode", {0x60, 1, 0xfe}, 0, {3, 0, 1023}},
      // Past the end the code reads as STOP, and a cut-off push as zeros.
      {"runs off the end", {0x01, 0x60}, 0, {6, 2, 1024}},
      {"gas saturates", {0x0c, 0x60, 1, 0x0c}, 0, {UINT64_MAX, 0, 1023}},
  };
  const OpRules rules = SmallRules();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CodeAnalysis a(c.code);
    // The number identifies the rule set, so it has to change whenever blockAt is given different
    // rules.
    a.useRules(1);
    const CodeBlock b = a.blockAt(c.pc, rules);
    EXPECT_EQ(b.gas, c.want.gas);
    EXPECT_EQ(b.minLen, c.want.minLen);
    EXPECT_EQ(b.maxLen, c.want.maxLen);
    // Found again, not analysed again; other rules start over.
    EXPECT_EQ(&a.blockAt(c.pc, rules), &a.blockAt(c.pc, rules));
    OpRules cheaper = rules;
    cheaper[0x60].constantGas = 1;
    a.useRules(2);
    // Only a block that starts with PUSH1 is compared. The empty block costs 0 under both rule
    // sets, and the saturated one stays at UINT64_MAX.
    if (c.code[c.pc] == 0x60) {
      EXPECT_LT(a.blockAt(c.pc, cheaper).gas, c.want.gas);
    }
  }
}

TEST(ContractDeath, AsDelegateNeedsAContractCaller) {
  AccountRef origin(kOrigin);
  Contract c(origin, kSelf, Uint256(), 0);
  // A delegate takes over its caller's own caller and value, which a plain account does not have.
  EXPECT_DEATH(c.AsDelegate(), "caller is an account");
}

TEST(Contract, GetOpAndUseGas) {
  AccountRef origin(kOrigin);
  Contract c(origin, kSelf, Uint256(5), 10);
  c.SetCallCode(kSelf, common::Hash(), {0x01});
  EXPECT_EQ(c.GetOp(0), 0x01);
  EXPECT_EQ(c.GetOp(1), STOP);
  EXPECT_EQ(c.GetOp(UINT64_MAX), STOP);
  // A charge that cannot be met leaves the gas as it was, and one for exactly the remainder
  // succeeds.
  EXPECT_FALSE(c.UseGas(11));
  EXPECT_EQ(c.Gas, 10u);
  EXPECT_TRUE(c.UseGas(10));
  EXPECT_EQ(c.Gas, 0u);
  EXPECT_EQ(c.Caller(), kOrigin);
  EXPECT_EQ(c.Address(), kSelf);
}

TEST(CalcMemSize64, Table) {
  struct Case {
    Uint256 offset, length;
    uint64_t size;
    bool overflow;
  };
  // A zero length needs no memory, whatever the offset. A length of 2^64 has a zero low word and
  // must not pass for that case. The largest end that fits is UINT64_MAX itself.
  const Case cases[] = {
      {Uint256::Max(), Uint256(0), 0, false},
      {Uint256(UINT64_MAX), Uint256(1), 0, true},
      {Pow2(64), Uint256(1), 0, true},
      {Uint256(0), Pow2(64), 0, true},
      {Uint256(10), Uint256(22), 32, false},
      {Uint256(UINT64_MAX - 1), Uint256(1), UINT64_MAX, false},
  };
  for (const Case& c : cases) {
    const MemSize m = calcMemSize64(c.offset, c.length);
    EXPECT_EQ(m.size, c.size);
    EXPECT_EQ(m.overflow, c.overflow);
  }
}

TEST(WordHelpers, ToWordSizeBigUint64AllZero) {
  EXPECT_EQ(toWordSize(0), 0u);
  EXPECT_EQ(toWordSize(1), 1u);
  EXPECT_EQ(toWordSize(32), 1u);
  EXPECT_EQ(toWordSize(33), 2u);
  EXPECT_EQ(toWordSize(UINT64_MAX - 31), (1ull << 59) - 1);
  // UINT64_MAX - 31 is a multiple of 32, and one more byte starts word 2^59. Adding 31 before
  // dividing would wrap to 0 here.
  EXPECT_EQ(toWordSize(UINT64_MAX - 30), 1ull << 59);
  EXPECT_EQ(toWordSize(UINT64_MAX), 1ull << 59);

  EXPECT_FALSE(bigUint64(Uint256(UINT64_MAX)).overflow);
  EXPECT_TRUE(bigUint64(Pow2(64)).overflow);
  // The value is just the low word, so it means nothing unless overflow is checked as well.
  EXPECT_EQ(bigUint64(Pow2(64)).value, 0u);

  EXPECT_TRUE(allZero({}));
  EXPECT_TRUE(allZero(std::vector<uint8_t>(3)));
  EXPECT_FALSE(allZero(std::vector<uint8_t>{0, 0, 1}));
}

TEST(GetDataBig, PadsPastTheEnd) {
  std::vector<uint8_t> data(32);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i + 1);
  // The bytes are numbered from 1, so offsets 30 and 31 hold 31 and 32, and two zeros fill the
  // rest.
  EXPECT_EQ(getDataBig(data, Uint256(30), Uint256(4)), (std::vector<uint8_t>{31, 32, 0, 0}));
  EXPECT_EQ(getDataBig(data, Uint256(40), Uint256(3)), std::vector<uint8_t>(3));
  // The low word of 2^128 is 0, yet the read must not start at the first byte.
  EXPECT_EQ(getDataBig(data, Pow2(128), Uint256(2)), std::vector<uint8_t>(2));
  EXPECT_EQ(getDataBig(data, Uint256(0), Uint256(2)), (std::vector<uint8_t>{1, 2}));
  EXPECT_TRUE(getDataBig(data, Uint256(5), Uint256(0)).empty());
}

}  // namespace
}  // namespace state::core::vm
