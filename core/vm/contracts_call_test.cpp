// The contracts as contract code reaches them: a CALL from a frame, under
// each fork's set and prices.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/u256/convert.h"
#include "core/vm/contracts.h"
#include "core/vm/contracts_testing.h"
#include "core/vm/vm_testing.h"
#include "crypto/bn256/bn256.h"

namespace state::core::vm {
namespace {

using Bytes = std::vector<uint8_t>;
using common::u256::Uint256;
using testing::Concat;
using testing::Push;

// Code that writes input to memory at 0, calls `to` with it and 200000 gas,
// and returns the first 64 bytes the call wrote (at 256) and its success
// flag (a word at 320).
Bytes Caller(uint8_t to, const Bytes& input) {
  Bytes code;
  for (size_t i = 0; i < input.size(); i += 32) {
    Bytes word(32, 0);
    std::copy(input.begin() + i, input.begin() + std::min(input.size(), i + 32), word.begin());
    code = Concat({code, Push(common::u256::FromBytes(word)), Push(Uint256(i)), {0x52}});
  }
  return Concat({code,
                 Push(Uint256(64)),
                 Push(Uint256(256)),
                 Push(Uint256(input.size())),
                 Push(Uint256(0)),
                 Push(Uint256(0)),
                 Push(Uint256(to)),
                 Push(Uint256(200000)),
                 {0xf1},
                 Push(Uint256(320)),
                 {0x52},
                 Push(Uint256(96)),
                 Push(Uint256(256)),
                 {0xf3}});
}

const params::ChainConfig& ByzantiumOnly() {
  static const params::ChainConfig* c = [] {
    auto* config = new params::ChainConfig(testing::AllForks());
    config->IstanbulBlock.reset();
    return config;
  }();
  return *c;
}

struct Outcome {
  Bytes output;  // the first 64 bytes the callee returned (zeros past its output)
  bool ok;
  uint64_t gasLeft;
};

Outcome CallFrom(const params::ChainConfig& chain, uint8_t to, const Bytes& input) {
  testing::TestMachine m(chain);
  m.state.Put(testing::kOrigin, BigInt(10));
  m.state.Put(testing::kSelf, BigInt(0), Caller(to, input));
  AccountRef origin(testing::kOrigin);
  CallResult r = m.evm->Call(origin, testing::kSelf, {}, 1000000, Uint256());
  EXPECT_FALSE(r.err) << r.err.Message();
  if (r.ret.size() != 96) return {};
  return {Bytes(r.ret.begin(), r.ret.begin() + 64), r.ret[95] == 1, r.leftOverGas};
}

Bytes Marshal(crypto::bn256::G1 p) {
  auto m = p.Marshal();
  return Bytes(m.begin(), m.end());
}

class ContractsCallTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { InitForTest(); }
};

TEST_F(ContractsCallTest, EachForkReachesItsSet) {
  crypto::bn256::G1 g, twoG;
  g.ScalarBaseMult(BigInt(1));
  twoG.ScalarBaseMult(BigInt(2));
  const Bytes gBytes = Marshal(g), twoGBytes = Marshal(twoG);
  Bytes modexp(99, 0);
  modexp[31] = modexp[63] = modexp[95] = 1;
  modexp[96] = 3;  // 3^2 mod 5
  modexp[97] = 2;
  modexp[98] = 5;
  Bytes four(64, 0);
  four[0] = 4;
  Bytes add = Concat({gBytes, gBytes});
  Bytes mul = Concat({gBytes, Bytes(31, 0), {2}});
  Bytes blake(213, 0);
  blake[212] = 1;
  const Bytes blakeOut = blake2F().Run(blake).output;
  Bytes truth(64, 0);
  truth[31] = 1;
  const Bytes zeros(64, 0);
  Bytes word(32, 0x5c);
  Bytes identity = Concat({word, Bytes(32, 0)});

  const struct {
    const char* name;
    uint8_t to;
    const Bytes& input;
    const Bytes& frontier;  // also Homestead's
    const Bytes& byzantium;
    const Bytes& istanbul;
  } cases[] = {
      {"identity", 4, word, identity, identity, identity},
      {"modexp", 5, modexp, zeros, four, four},
      {"add", 6, add, zeros, twoGBytes, twoGBytes},
      {"mul", 7, mul, zeros, twoGBytes, twoGBytes},
      {"pairing", 8, Bytes(), zeros, truth, truth},
      {"blake2F", 9, blake, zeros, zeros, blakeOut},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CallFrom(testing::NoForks(), c.to, c.input).output, c.frontier) << c.name;
    EXPECT_EQ(CallFrom(ByzantiumOnly(), c.to, c.input).output, c.byzantium) << c.name;
    EXPECT_EQ(CallFrom(testing::AllForks(), c.to, c.input).output, c.istanbul) << c.name;
  }
}

// The identity contract's output is the caller's return data, not a view of
// the memory it was copied from: a call whose input and output areas are the
// same, then a write over that area, leaves RETURNDATACOPY reading the input
// as it was at the call.
TEST_F(ContractsCallTest, IdentityOutputSurvivesAWriteOverItsArea) {
  const Uint256 before = common::u256::FromBytes(Bytes(32, 0x11));
  const Uint256 after = common::u256::FromBytes(Bytes(32, 0x22));
  const Bytes code = Concat({
      Push(before), Push(Uint256(0)), {0x52},         // MSTORE(0, before)
      Push(Uint256(32)), Push(Uint256(0)),            // out: [0, 32)
      Push(Uint256(32)), Push(Uint256(0)),            // in: [0, 32)
      Push(Uint256(0)), Push(Uint256(4)), Push(Uint256(100000)),
      {0xf1, 0x50},                                   // CALL, POP
      Push(after), Push(Uint256(0)), {0x52},          // MSTORE(0, after)
      Push(Uint256(32)), Push(Uint256(0)), Push(Uint256(32)),
      {0x3e},                                         // RETURNDATACOPY(32, 0, 32)
      Push(Uint256(64)), Push(Uint256(0)), {0xf3},    // RETURN [0, 64)
  });
  testing::MemoryState state;
  CallResult r = testing::RunCode(state, testing::AllForks(), code);
  ASSERT_FALSE(r.err) << r.err.Message();
  EXPECT_EQ(r.ret, Concat({Bytes(32, 0x22), Bytes(32, 0x11)}));
}

// The same call costs what each fork's price says: the frames differ in
// nothing else.
TEST_F(ContractsCallTest, PricesByFork) {
  crypto::bn256::G1 g;
  g.ScalarBaseMult(BigInt(1));
  const Bytes gBytes = Marshal(g);
  const struct {
    uint8_t to;
    Bytes input;
    uint64_t byzantium, istanbul;
  } cases[] = {
      {6, Concat({gBytes, gBytes}), 500, 150},
      {7, Concat({gBytes, Bytes(32, 1)}), 40000, 6000},
      {8, {}, 100000, 45000},
  };
  for (const auto& c : cases) {
    const Outcome b = CallFrom(ByzantiumOnly(), c.to, c.input);
    const Outcome i = CallFrom(testing::AllForks(), c.to, c.input);
    EXPECT_TRUE(b.ok && i.ok) << int(c.to);
    EXPECT_EQ(i.gasLeft - b.gasLeft, c.byzantium - c.istanbul) << int(c.to);
  }
  // A failing call loses the gas it was given: the pairing's size error.
  const Outcome bad = CallFrom(testing::AllForks(), 8, Bytes(32, 0));
  EXPECT_FALSE(bad.ok);
}

}  // namespace
}  // namespace state::core::vm
