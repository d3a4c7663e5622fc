// Environment, block, memory, storage, flow and log instructions run through
// the fork's own instruction set; the top item is returned as 32 bytes.
#include <gtest/gtest.h>

#include "common/u256/convert.h"
#include "common/u256/word_testing.h"
#include "core/vm/contract.h"
#include "core/vm/errors.h"
#include "core/vm/instructions.h"
#include "core/vm/interpreter.h"
#include "core/vm/stack.h"
#include "core/vm/vm_testing.h"
#include "crypto/crypto.h"

namespace state::core::vm {
namespace {

namespace u256 = common::u256;
using testing::Concat;
using testing::kOther;
using testing::kSelf;
using testing::Push;
using testing::ReturnTop;
using Code = std::vector<uint8_t>;

// Concat keeps this order, so in a run of P calls the last one is the top of the stack and the
// instruction's first operand.
Code P(uint64_t v) { return Push(Uint256(v)); }

// Adding 0x1000 keeps the hash of block 0 different from zero, so a zero word from BLOCKHASH can
// only mean that the number was refused.
Hash BlockHash(uint64_t n) { return u256::ToHash(Uint256(n + 0x1000)); }

// At the default block 300 the numbers BLOCKHASH answers are 44 to 299, the 256 blocks before the
// current one.
Context Ctx(uint64_t block = 300) {
  Context ctx = testing::TestContext(block);
  ctx.GetHash = BlockHash;
  return ctx;
}

// TopOfStack appends ReturnTop to code, so a row there must not halt by itself. Failures runs code
// as it stands and reads neither input nor want.
struct Case {
  const char* name;
  Code code;    // leaves the result on top
  Code input;
  Uint256 want;
};

TEST(EnvironmentInstructions, TopOfStack) {
  const Code input = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0xaa};
  // The CODECOPY row copies 32 bytes from code offset 1, and the code includes the appended
  // ReturnTop: 17 bytes are left and 15 zeros follow, so its expected word changes with the
  // encoding of Push or ReturnTop. The DUP1 row leaves 7 below 7 + 1, and SUB gives 8 - 7 = 1; a
  // copy that shared its slot with the original would give 0. The JUMPI row names target 0x77,
  // which lies outside the code and must not be checked when the condition is zero.
  const Case cases[] = {
      {"CALLDATALOAD at the input length", Concat({P(10), {0x35}}), input, Uint256()},
      {"CALLDATALOAD at the last byte", Concat({P(9), {0x35}}), input,
       u256::testing::Hex("aa00000000000000000000000000000000000000000000000000000000000000")},
      {"CALLDATALOAD at a huge offset", Concat({Push(Uint256::Max()), {0x35}}), input, Uint256()},
      {"CALLDATACOPY of nothing grows no memory", Concat({P(0), P(0), P(64), {0x37, 0x59}}),
       input, Uint256()},
      {"CODECOPY past the end pads with zeros",
       Concat({P(32), P(1), P(0), {0x39}, P(0), {0x51}}), {},
       u256::testing::Hex("20600160003960005160005260206000f3000000000000000000000000000000")},
      {"BLOCKHASH of the current block", Concat({P(300), {0x40}}), {}, Uint256()},
      {"BLOCKHASH of a later block", Concat({P(301), {0x40}}), {}, Uint256()},
      {"BLOCKHASH 257 back", Concat({P(43), {0x40}}), {}, Uint256()},
      {"BLOCKHASH 256 back", Concat({P(44), {0x40}}), {}, u256::FromHash(BlockHash(44))},
      {"BLOCKHASH of a number past 64 bits", Concat({Push(u256::testing::Pow2(64)), {0x40}}), {},
       Uint256()},
      {"JUMPI with a zero condition falls through", Concat({P(0), P(0x77), {0x57}, P(5)}), {},
       Uint256(5)},
      {"SWAP1", Concat({P(1), P(2), {0x90}}), {}, Uint256(1)},
      {"DUP1 then change the copy", Concat({P(7), {0x80}, P(1), {0x01, 0x03}}), {}, Uint256(1)},
      {"MSTORE8 then MLOAD", Concat({P(0xabcd), P(31), {0x53}, P(0), {0x51}}), {},
       Uint256(0xcd)},
      {"SLOAD after SSTORE", Concat({P(9), P(4), {0x55}, P(4), {0x54}}), {}, Uint256(9)},
      {"EXTCODEHASH of an empty account", Concat({Push(u256::FromAddress(testing::Addr(0x71))),
                                                  {0x3f}}), {}, Uint256()},
      {"EXTCODEHASH of a missing account", Concat({P(0x72), {0x3f}}), {}, Uint256()},
      {"CHAINID", {0x46}, {}, Uint256(1)},
      {"SELFBALANCE", {0x47}, {}, Uint256(77)},
      {"SHA3 of nothing", Concat({P(0), P(0), {0x20}}), {},
       u256::FromHash(crypto::Keccak256Hash(std::span<const uint8_t>()))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh state for each row keeps the slot written by the SSTORE row out of the others.
    testing::MemoryState st;
    // Account 0x71 exists with no balance and no code, while 0x72 is not put into the state;
    // EXTCODEHASH has to give zero for both.
    st.Put(testing::Addr(0x71), BigInt(0));
    st.Put(kSelf, BigInt(77));
    const CallResult r = testing::RunCode(st, testing::AllForks(), Concat({c.code, ReturnTop()}),
                                          1'000'000, Ctx(), c.input);
    ASSERT_FALSE(r.err) << fmt::format("{}", r.err);
    EXPECT_EQ(u256::FromBytes(r.ret), c.want);
  }
}

// A push cut off by the end of the code reads the missing low bytes as zero.
TEST(PushInstructions, CutOffByTheEndOfTheCode) {
  testing::MemoryState st;
  auto evm = NewEVM(testing::TestContext(), st, testing::AllForks(), Config{});
  // The cast is unchecked and holds only while NewEVM builds this interpreter type for a default
  // Config.
  auto& interp = static_cast<EVMInterpreter&>(evm->interpreter());
  AccountRef origin(testing::kOrigin);
  auto stack = std::make_unique<Stack>();
  Memory mem;
  // 0x61 is PUSH2, which takes two bytes, high byte first. With only 0x12 present the value is
  // 0x1200, not 0x12, and with neither byte present it is 0.
  for (const auto& [code, want] : {std::pair<Code, uint64_t>{{0x61, 0x12}, 0x1200},
                                   {{0x61}, 0},
                                   {{0x61, 0x12, 0x34}, 0x1234}}) {
    Contract c(origin, kSelf, Uint256(), 0);
    c.SetCallCode(kSelf, common::Hash(), code);
    uint64_t pc = 0;
    // The body is called directly, without a loop around it, so no gas is charged and the contract
    // can be given none.
    makePush<2>(pc, interp, c, mem, *stack);
    EXPECT_EQ(stack->pop(), Uint256(want));
    // The body leaves pc on its last immediate byte, also when that byte lies past the end,
    // because the loop adds one after an instruction that does not jump.
    EXPECT_EQ(pc, 2u);
  }
}

// At block 10 the window would start at 10 - 256, which wraps in unsigned arithmetic. The lower
// bound has to stop at 0, so that block 0 is still answered, here with 0x1000.
TEST(EnvironmentInstructions, BlockWindowBelowBlock257) {
  testing::MemoryState st;
  const CallResult r = testing::RunCode(st, testing::AllForks(),
                                        Concat({P(0), {0x40}, ReturnTop()}), 100000, Ctx(10));
  EXPECT_EQ(u256::FromBytes(r.ret), u256::FromHash(BlockHash(0)));
}

TEST(EnvironmentInstructions, ContextWordsAreMasked) {
  testing::MemoryState st;
  Context ctx = Ctx();
  // The sum is 5 + (2^256 - 1) + 1 = 2^256 + 5, one bit wider than a word, and GASPRICE must push
  // its low 256 bits, which are 5.
  ctx.GasPrice = u256::ToBig(Uint256(5)) + u256::ToBig(Uint256::Max()) + BigInt(1);
  // In two's complement -1 has all 256 bits set, so TIMESTAMP must push the largest word.
  ctx.Time = BigInt(-1);
  CallResult r = testing::RunCode(st, testing::AllForks(), Concat({{0x3a}, ReturnTop()}), 100000, ctx);
  EXPECT_EQ(u256::FromBytes(r.ret), Uint256(5));
  r = testing::RunCode(st, testing::AllForks(), Concat({{0x42}, ReturnTop()}), 100000, ctx);
  EXPECT_EQ(u256::FromBytes(r.ret), Uint256::Max());
}

// The slot is read before every store; the size bookkeeping only runs once
// the EIP-2027 block is reached.
TEST(StorageInstructions, SizeBookkeepingOnlyWithItsBlock) {
  const Code code = Concat({P(5), P(1), {0x55}});
  // Ctx() runs at block 300. An unset block and block 301 both leave the rule off, while block 0
  // turns it on, and the single SSTORE then counts one call.
  for (const auto& [block, calls] : {std::pair<std::optional<uint64_t>, int>{std::nullopt, 0},
                                     {0, 1},
                                     {301, 0}}) {
    params::ChainConfig chain = testing::AllForks();
    if (block) chain.EIP2027Block = BigInt(static_cast<long>(*block));
    testing::MemoryState st;
    ASSERT_FALSE(testing::RunCode(st, chain, code, 100000, Ctx()).err);
    EXPECT_EQ(st.storageSizeCalls, calls);
    // The store itself has to land in all three configurations, whether or not the size is
    // tracked.
    EXPECT_EQ(st.GetState(kSelf, u256::ToHash(Uint256(1))), u256::ToHash(Uint256(5)));
  }
}

// With no chain ID configured, CHAINID pushes zero and the frame goes on without an error.
TEST(EnvironmentInstructions, ChainIdWithoutOne) {
  params::ChainConfig chain = testing::AllForks();
  chain.ChainID.reset();
  testing::MemoryState st;
  const CallResult r = testing::RunCode(st, chain, Concat({{0x46}, ReturnTop()}));
  ASSERT_FALSE(r.err);
  EXPECT_EQ(u256::FromBytes(r.ret), Uint256());
}

TEST(EnvironmentInstructions, Failures) {
  // In the JUMPI row the top item 0 is the target and 1 the condition. The byte at 0 is the opcode
  // of the first push, not a JUMPDEST, so the jump that is taken must fail.
  const Case cases[] = {
      {"JUMP into push data", Concat({P(3), {0x56}, {0x60, 0x5b}}), {}, {}},
      {"JUMPI with a condition to a non-JUMPDEST", Concat({P(1), P(0), {0x57}}), {}, {}},
      {"CHAINID before Istanbul", {0x46}, {}, {}},
  };
  // Clearing these three forks leaves Byzantium rules, under which 0x46 is not an instruction.
  params::ChainConfig byzantium = testing::AllForks();
  byzantium.ConstantinopleBlock.reset();
  byzantium.PetersburgBlock.reset();
  byzantium.IstanbulBlock.reset();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::MemoryState st;
    // Only the presence of an error is checked, not which one it is.
    EXPECT_TRUE(testing::RunCode(st, byzantium, c.code).err);
  }
}

// Returns memory [0, 16) after a call to kOther, which returns 32 bytes
// ending in 0x1122, and a RETURNDATACOPY of (offset, length) into memory 0.
CallResult CopyReturnData(const Uint256& offset, const Uint256& length) {
  testing::MemoryState st;
  // The callee stores 0x1122 as a word at 0 and returns that word, so its return data holds 0x11
  // at index 30 and 0x22 at index 31.
  st.Put(kOther, BigInt(0), Concat({P(0x1122), P(0), {0x52}, testing::ReturnCode(32)}));
  // The five zeros are CALL's output size, output offset, input size, input offset and value. With
  // an output size of 0 the call writes nothing to memory, so the bytes returned at the end can
  // only come from RETURNDATACOPY. 0x50 drops the call's success flag.
  const Code code = Concat({P(0), P(0), P(0), P(0), P(0), Push(u256::FromAddress(kOther)),
                            P(100000), {0xf1, 0x50}, Push(length), Push(offset), P(0), {0x3e},
                            P(16), P(0), {0xf3}});
  return testing::RunCode(st, testing::AllForks(), code);
}

TEST(EnvironmentInstructions, ReturnDataCopyBounds) {
  // 30 + 2 = 32 ends exactly at the end of the return data and is allowed; 31 + 2 is one byte too
  // far.
  CallResult r = CopyReturnData(Uint256(30), Uint256(2));
  ASSERT_FALSE(r.err);
  EXPECT_EQ(r.ret[0], 0x11);
  EXPECT_EQ(r.ret[1], 0x22);
  EXPECT_EQ(CopyReturnData(Uint256(31), Uint256(2)).err, errReturnDataOutOfBounds);
  // The largest word plus 1 wraps to 0, so a bounds check on the wrapped sum would let this
  // through.
  EXPECT_EQ(CopyReturnData(Uint256::Max(), Uint256(1)).err, errReturnDataOutOfBounds);
  // An offset past 64 bits is refused even for a length of 0. Cut to its low limb, 2^64 would be 0
  // and pass.
  EXPECT_EQ(CopyReturnData(u256::testing::Pow2(64), Uint256(0)).err, errReturnDataOutOfBounds);
}

TEST(LogInstructions, TopicsInOrderAndDataCopied) {
  testing::MemoryState st;
  // LOG2 with topics 0xa (topic 0) and 0xb, no data; then LOG0 of 2 bytes
  // that the code overwrites afterwards.
  const Code code = Concat({P(0xb), P(0xa), P(0), P(0), {0xa2}, P(0xbeef), P(0), {0x52}, P(2),
                            P(30), {0xa0}, P(0), P(0), {0x52}});
  const CallResult r = testing::RunCode(st, testing::AllForks(), code);
  ASSERT_FALSE(r.err);
  ASSERT_EQ(st.world.Logs.size(), 2u);
  const types::Log& l = st.world.Logs[0];
  ASSERT_EQ(l.Topics.size(), 2u);
  EXPECT_EQ(l.Topics[0], u256::ToHash(Uint256(0xa)));
  EXPECT_EQ(l.Topics[1], u256::ToHash(Uint256(0xb)));
  EXPECT_TRUE(l.Data.empty());
  EXPECT_EQ(l.Address, kSelf);
  // The code zeroes the word at 0 after LOG0, so a log that kept a view of memory instead of a
  // copy would show two zero bytes here.
  EXPECT_EQ(st.world.Logs[1].Data, (Code{0xbe, 0xef}));
}

TEST(HashInstruction, RecordsPreimagesAlsoOfNothing) {
  testing::MemoryState st;
  st.Put(testing::kOrigin, BigInt(0));
  // The first SHA3 hashes zero bytes and the second one zero byte, which gives two different
  // hashes and so two entries.
  st.Put(kSelf, BigInt(0), Concat({P(0), P(0), {0x20}, P(1), P(0), {0x20}}));
  Config cfg;
  cfg.EnablePreimageRecording = true;
  auto evm = NewEVM(testing::TestContext(), st, testing::AllForks(), cfg);
  AccountRef origin(testing::kOrigin);
  ASSERT_FALSE(evm->Call(origin, kSelf, {}, 100000, Uint256()).err);
  EXPECT_EQ(st.world.Preimages.size(), 2u);
  EXPECT_TRUE(st.world.Preimages.count(crypto::Keccak256Hash(std::span<const uint8_t>())));
}

}  // namespace
}  // namespace state::core::vm
