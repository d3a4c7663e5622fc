// Rewards, finalisation and the seal hash.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/bytes.h"
#include "consensus/ethash/ethash.h"
#include "consensus/ethash/rewards.h"
#include "core/state/intra_block_state.h"
#include "core/state/state_testing.h"
#include "params/networks.h"
#include "rlp/decode.h"
#include "testutil/fixtures.h"

namespace state::consensus::ethash {
namespace {

using common::math::BigInt;
using core::state::testing::Addr;
using core::types::Header;

// Milli-ether.
BigInt finney(int64_t n) { return BigInt(n) * BigInt(1000000000000000LL); }

// Leaves gas, time and parent hash at their defaults. That is enough here because these tests call
// finalisation and hashing directly and never go through VerifyHeader.
Header headerAt(uint64_t number, const common::Address& coinbase) {
  Header h;
  h.Number = BigInt(number);
  h.Difficulty = BigInt(131072);
  h.Coinbase = coinbase;
  return h;
}

// Each case finalises one header on a fresh, empty state, so a wanted amount is the account's
// whole balance and not a difference. A fork block left unset in a config never takes effect,
// which is why the frontier config needs no fields.
TEST(Rewards, Table) {
  params::ChainConfig frontier;
  params::ChainConfig byzantium;
  byzantium.ByzantiumBlock = BigInt(10);
  params::ChainConfig constantinople = byzantium;
  constantinople.ConstantinopleBlock = BigInt(20);
  // Constantinople set with Byzantium unset: the reward must follow the later fork by itself, 2
  // ether at block 25, and not depend on the earlier one being configured.
  params::ChainConfig onlyConstantinople;
  onlyConstantinople.ConstantinopleBlock = BigInt(20);

  const common::Address miner = Addr(1), u1 = Addr(2), u2 = Addr(3);
  struct Credit {
    common::Address who;
    BigInt amount;
  };
  struct Case {
    const char* name;
    const params::ChainConfig* config;
    uint64_t number;
    std::vector<std::pair<uint64_t, common::Address>> uncles;  // number, coinbase
    std::vector<Credit> want;
  };
  // Worked shares: in block 100 at 3000 finney, uncle 99 gets (99 + 8 - 100) / 8 = 7/8, or 2625,
  // and uncle 98 gets 6/8, or 2250. The miner gets 3000 + 2 * 3000/32 = 3187.5 finney, which is
  // not whole and so is written as 31875 * 10^14 wei. At 5000 finney, uncle 93 gets 1/8, or 625,
  // and uncle 92 gets 0/8.
  const std::vector<Case> cases{
      {"frontier", &frontier, 5, {}, {{miner, finney(5000)}}},
      {"block before byzantium", &byzantium, 9, {}, {{miner, finney(5000)}}},
      {"byzantium block", &byzantium, 10, {}, {{miner, finney(3000)}}},
      {"constantinople block", &constantinople, 20, {}, {{miner, finney(2000)}}},
      {"constantinople without byzantium", &onlyConstantinople, 25, {}, {{miner, finney(2000)}}},
      {"two uncles after byzantium",
       &byzantium,
       100,
       {{99, u1}, {98, u2}},
       {{u1, finney(2625)}, {u2, finney(2250)}, {miner, BigInt(31875) * BigInt(100000000000000LL)}}},
      {"uncle seven back earns an eighth",
       &frontier,
       100,
       {{93, u1}},
       {{u1, finney(625)}, {miner, finney(5000) + finney(5000).Div(BigInt(32))}}},
      {"miner is also the uncle's coinbase: both credits",
       &frontier,
       100,
       {{99, miner}},
       {{miner, finney(4375) + finney(5000) + finney(5000).Div(BigInt(32))}}},
      {"zero share still credits", &frontier, 100, {{92, u2}},
       {{u2, BigInt(0)}, {miner, finney(5000) + finney(5000).Div(BigInt(32))}}},
  };
  auto engine = NewFaker();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    core::state::testing::MapReader reader;
    core::state::IntraBlockState state(reader);
    const Header header = headerAt(c.number, miner);
    std::vector<Header> uncles;
    for (const auto& [n, who] : c.uncles) uncles.push_back(headerAt(n, who));
    engine->Finalize(*c.config, header, state, {}, uncles);
    for (const auto& w : c.want) {
      // Existence is checked as well as the balance: for the zero share, a balance of 0 alone
      // could not tell a credit of nothing from no credit.
      EXPECT_TRUE(state.Exist(w.who)) << w.who.Hex();
      EXPECT_EQ(state.GetBalance(w.who), w.amount) << w.who.Hex();
    }
  }
}

// Block 7 on mainnet still pays 5 ether, so the same shares apply as in the table. The uncle is
// one block back and earns 7/8 of 5000 finney, 4375.
TEST(Rewards, FinalizeAndAssembleBuildsTheBlock) {
  auto engine = NewFullFaker();
  core::state::testing::MapReader reader;
  core::state::IntraBlockState state(reader);
  Header header = headerAt(7, Addr(1));
  header.Extra = {1, 2, 3};
  const std::vector<Header> uncles{headerAt(6, Addr(2))};
  auto [block, err] =
      engine->FinalizeAndAssemble(params::MainnetChainConfig(), header, state, {}, uncles, {});
  ASSERT_FALSE(err);
  ASSERT_TRUE(block);
  EXPECT_EQ(block->NumberU64(), 7u);
  EXPECT_EQ(block->Extra(), header.Extra);
  EXPECT_EQ(block->UncleHash(), core::types::CalcUncleHash(uncles));
  // With no transactions and no receipts, both lists have the root of an empty trie.
  EXPECT_EQ(block->TxHash(), core::types::EmptyRootHash);
  EXPECT_EQ(block->ReceiptHash(), core::types::EmptyRootHash);
  ASSERT_EQ(block->Uncles().size(), 1u);
  EXPECT_EQ(state.GetBalance(Addr(1)), finney(5000) + finney(5000).Div(BigInt(32)));
  EXPECT_EQ(state.GetBalance(Addr(2)), finney(4375));
}

// Compares the seal hash with the recorded one for each header in the fixtures, decoded from its
// RLP.
TEST(SealHash, PowFixtureHeaders) {
  auto engine = NewFaker();
  int cases = 0;
  for (const auto& file : testutil::FixtureFiles("PoWTests")) {
    const auto doc = nlohmann::json::parse(testutil::ReadFile(file));
    for (const auto& [name, t] : doc.items()) {
      SCOPED_TRACE(name);
      ++cases;
      Header h;
      ASSERT_FALSE(rlp::DecodeBytes(common::FromHex(t.at("header").get<std::string>()), &h));
      EXPECT_EQ(fmt::format("{:x}", engine->SealHash(h)), t.at("header_hash").get<std::string>());
    }
  }
  // Without this count the test would pass when no fixture was found.
  EXPECT_GT(cases, 0);
}

// First changes just the two seal fields, which must leave the seal hash alone, then changes one
// other field at a time, which must alter it.
TEST(SealHash, LeavesOutTheSealOnly) {
  auto engine = NewFaker();
  Header base = headerAt(3, Addr(9));
  // Not empty, so that the later change to {8} alters the content and not the length.
  base.Extra = {7};
  Header sealed = base;
  sealed.Nonce = core::types::EncodeNonce(42);
  sealed.MixDigest = core::state::testing::Word(5);
  EXPECT_EQ(engine->SealHash(base), engine->SealHash(sealed));
  // The full hash covers the seal. This shows that the two headers really differ, so the equality
  // above means something.
  EXPECT_NE(base.Hash(), sealed.Hash());

  // Every other field is under the seal.
  std::vector<Header> changed(13, base);
  // Entry i differs from base in one field. An entry left without a change would hash like base
  // and fail the loop below, so the vector's size and this list must grow together.
  changed[0].ParentHash = core::state::testing::Word(1);
  changed[1].UncleHash = core::state::testing::Word(1);
  changed[2].Coinbase = Addr(10);
  changed[3].Root = core::state::testing::Word(1);
  changed[4].TxHash = core::state::testing::Word(1);
  changed[5].ReceiptHash = core::state::testing::Word(1);
  changed[6].Bloom.data()[0] = 1;
  changed[7].Difficulty = BigInt(131073);
  changed[8].Number = BigInt(4);
  changed[9].GasLimit = 1;
  changed[10].GasUsed = 1;
  changed[11].Time = 1;
  changed[12].Extra = {8};
  for (size_t i = 0; i < changed.size(); ++i) {
    EXPECT_NE(engine->SealHash(changed[i]), engine->SealHash(base)) << "field " << i;
  }
}

}  // namespace
}  // namespace state::consensus::ethash
