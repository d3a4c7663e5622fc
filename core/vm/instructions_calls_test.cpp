// Calls, creations and halting through the fork's own instruction set, and
// the return data as owned bytes: a callee's output survives its caller's
// later memory writes and the reuse of the callee's memory.
#include <gtest/gtest.h>

#include "common/u256/convert.h"
#include "core/vm/errors.h"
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

Code P(uint64_t v) { return Push(Uint256(v)); }
Code A(const Address& a) { return Push(u256::FromAddress(a)); }

// CALL-like op to kOther with gas, value (CALL and CALLCODE only), output to
// [32, 64), then the pushed flag to memory [0, 32); returns memory [0, 64).
Code CallOther(uint8_t op, uint64_t gas, uint64_t value, const Code& prefill = {}) {
  Code c = prefill;
  c = Concat({c, P(32), P(32), P(0), P(0)});
  if (op == 0xf1 || op == 0xf2) c = Concat({c, P(value)});
  return Concat({c, A(kOther), P(gas), {op}, P(0), {0x52}, testing::ReturnCode(64)});
}

// The callee returns the gas it was given (less GAS's own 2).
const Code kReturnGas = Concat({{0x5a}, ReturnTop()});

TEST(CallInstructions, Stipend) {
  struct Case {
    const char* name;
    uint8_t op;
    uint64_t value;
    uint64_t want_gas;  // 0: the callee failed
  } cases[] = {
      {"CALL with value", 0xf1, 1, 2300 - 2},
      {"CALLCODE with value", 0xf2, 1, 2300 - 2},
      {"CALL without value", 0xf1, 0, 0},
      {"DELEGATECALL", 0xf4, 0, 0},
      {"STATICCALL", 0xfa, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::MemoryState st;
    st.Put(kOther, BigInt(0), kReturnGas);
    st.Put(kSelf, BigInt(10));
    const CallResult r = testing::RunCode(st, testing::AllForks(), CallOther(c.op, 0, c.value));
    ASSERT_FALSE(r.err) << fmt::format("{}", r.err);
    ASSERT_EQ(r.ret.size(), 64u);
    EXPECT_EQ(u256::FromBytes(std::span(r.ret).first(32)), Uint256(c.want_gas ? 1 : 0));
    EXPECT_EQ(u256::FromBytes(std::span(r.ret).subspan(32)), Uint256(c.want_gas));
  }
}

TEST(CallInstructions, OutputWrittenOnSuccessOrRevertOnly) {
  // The callee's memory 0 is all 0xff.
  const Code ten = Concat({Push(Uint256::Max()), P(0), {0x52}});
  struct Case {
    const char* name;
    Code callee;
    uint64_t flag;
    bool written;
  } cases[] = {
      {"success, 10 bytes", Concat({ten, P(10), P(0), {0xf3}}), 1, true},
      {"revert, 10 bytes", Concat({ten, P(10), P(0), {0xfd}}), 0, true},
      {"failure", {0xfe}, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::MemoryState st;
    st.Put(kOther, BigInt(0), c.callee);
    const CallResult r =
        testing::RunCode(st, testing::AllForks(), CallOther(0xf1, 50000, 0, Concat({P(0x1234), P(32), {0x52}})));
    ASSERT_FALSE(r.err);
    EXPECT_EQ(r.ret[31], c.flag);
    // The callee's 10 bytes over the caller's 0x...1234 word; the rest stays.
    Code want(32, 0);
    want[30] = 0x12;
    want[31] = 0x34;
    if (c.written) std::fill(want.begin(), want.begin() + 10, 0xff);
    EXPECT_EQ(Code(r.ret.begin() + 32, r.ret.end()), want);
  }
}

TEST(CallInstructions, ReturnDataSurvivesMemoryWrites) {
  testing::MemoryState st;
  st.Put(kOther, BigInt(0), Concat({P(0x4242), P(0), {0x52}, testing::ReturnCode(32)}));
  // Call, overwrite the output area and memory 0, then copy the return data
  // to memory 0 and return it.
  const Code code = Concat({P(32), P(0), P(0), P(0), P(0), A(kOther), P(50000), {0xf1, 0x50},
                            Push(Uint256::Max()), P(0), {0x52}, P(32), P(0), P(0), {0x3e},
                            testing::ReturnCode(32)});
  const CallResult r = testing::RunCode(st, testing::AllForks(), code);
  ASSERT_FALSE(r.err);
  EXPECT_EQ(u256::FromBytes(r.ret), Uint256(0x4242));
}

// kSelf -> 0xc1 -> 0xc2 -> 0xc3: each frame returns what its callee
// returned, after writing over its own memory, and the deepest one returns a
// word; every frame's memory is reused by the next call at its depth.
TEST(CallInstructions, NestedReturnChains) {
  testing::MemoryState st;
  const Address chain[] = {testing::Addr(0xc1), testing::Addr(0xc2), testing::Addr(0xc3)};
  auto relay = [](const Address& next) {
    return Concat({P(64), P(0), P(0), P(0), P(0), A(next), {0x5a, 0xf1, 0x50}, Push(Uint256(7)),
                   P(0), {0x52}, {0x3d}, P(0), P(0), {0x3e}, {0x3d}, P(0), {0xf3}});
  };
  st.Put(chain[2], BigInt(0), Concat({P(0x99), P(0), {0x52}, P(0x98), P(32), {0x52},
                                      testing::ReturnCode(64)}));
  st.Put(chain[1], BigInt(0), relay(chain[2]));
  st.Put(chain[0], BigInt(0), relay(chain[1]));
  for (int round = 0; round < 3; ++round) {
    const CallResult r = testing::RunCode(st, testing::AllForks(), Concat({relay(chain[0])}));
    ASSERT_FALSE(r.err);
    ASSERT_EQ(r.ret.size(), 64u);
    EXPECT_EQ(u256::FromBytes(std::span(r.ret).first(32)), Uint256(0x99));
    EXPECT_EQ(u256::FromBytes(std::span(r.ret).subspan(32)), Uint256(0x98));
  }
}

// CREATE of init code that returns GAS as the new code's first byte is not
// practical; instead the creator's gas after CREATE shows what it kept.
TEST(CreateInstructions, GasKeptBack) {
  // Init code: STOP. The creator pushes GAS right after CREATE.
  const Code code = Concat({P(0), P(0), P(0), {0xf0, 0x50, 0x5a}, ReturnTop()});
  for (bool eip150 : {false, true}) {
    SCOPED_TRACE(eip150);
    params::ChainConfig chain = eip150 ? testing::AllForks() : testing::NoForks();
    testing::MemoryState st;
    const uint64_t gas = 100000;
    const CallResult r = testing::RunCode(st, chain, code, gas);
    ASSERT_FALSE(r.err);
    const uint64_t after = u256::FromBytes(r.ret)[0];
    // Before the call: 3 pushes (9) and CREATE's 32000.
    const uint64_t before = gas - 9 - 32000;
    // STOP uses nothing: all the offered gas comes back either way.
    EXPECT_EQ(after, before - 2 - 2);
  }
}

TEST(CreateInstructions, FrontierOffersAllGas) {
  // Init code spins until out of gas: a frame that fails loses what it had.
  const Code init = {0x5b, 0x60, 0x00, 0x56};  // JUMPDEST PUSH1 0 JUMP
  Code code;
  for (size_t i = 0; i < init.size(); ++i) code = Concat({code, P(init[i]), P(i), {0x53}});
  code = Concat({code, P(init.size()), P(0), P(0), {0xf0, 0x50, 0x5a}, ReturnTop()});
  for (bool eip150 : {false, true}) {
    SCOPED_TRACE(eip150);
    testing::MemoryState st;
    const CallResult r =
        testing::RunCode(st, eip150 ? testing::AllForks() : testing::NoForks(), code, 100000);
    if (!eip150) {
      EXPECT_EQ(r.err, ErrOutOfGas);  // nothing left for the GAS after CREATE
    } else {
      ASSERT_FALSE(r.err);
      EXPECT_GT(u256::FromBytes(r.ret)[0], 0u);
    }
  }
}

TEST(CreateInstructions, Create2CollisionPushesZero) {
  const Code create2 = Concat({P(5), P(0), P(0), P(0), {0xf5}});
  const Code code = Concat({create2, create2, P(0), {0x52}, P(32), {0x52}, testing::ReturnCode(64)});
  testing::MemoryState st;
  const CallResult r = testing::RunCode(st, testing::AllForks(), code);
  ASSERT_FALSE(r.err);
  EXPECT_EQ(u256::FromBytes(std::span(r.ret).first(32)), Uint256());  // the second
  EXPECT_NE(u256::FromBytes(std::span(r.ret).subspan(32)), Uint256());
}

TEST(HaltInstructions, EmptyOutputAndSelfDestructToItself) {
  testing::MemoryState st;
  CallResult r = testing::RunCode(st, testing::AllForks(),
                                  Concat({P(0), Push(Uint256::Max()), {0xf3}}));
  ASSERT_FALSE(r.err);
  EXPECT_TRUE(r.ret.empty());
  r = testing::RunCode(st, testing::AllForks(), Concat({P(0), Push(Uint256::Max()), {0xfd}}));
  EXPECT_EQ(r.err, errExecutionReverted);
  EXPECT_TRUE(r.ret.empty());

  testing::MemoryState burn;
  burn.Put(kSelf, BigInt(1000));
  r = testing::RunCode(burn, testing::AllForks(), Concat({A(kSelf), {0xff}}));
  ASSERT_FALSE(r.err);
  EXPECT_EQ(burn.GetBalance(kSelf), BigInt(0));
  EXPECT_TRUE(burn.HasSuicided(kSelf));
}

}  // namespace
}  // namespace state::core::vm
