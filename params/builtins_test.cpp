/*
 * Pins the built-in chain parameters: the network configurations and their fork blocks, the tables
 * keyed by genesis hash, the DAO fork data, the difficulty constants and the version text. The
 * values come from getter functions, and the tests also check how these hand them out, as one
 * shared object or as a fresh copy. A change to a built-in value is expected to show up here.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "params/dao.h"
#include "params/difficulty.h"
#include "params/init.h"
#include "params/networks.h"
#include "params/version.h"

namespace state::params {
namespace {

struct Named {
  const char* name;
  const ChainConfig& (*get)();
};
// Holds the getters and not their results, so that a test can call one twice and compare the
// addresses.
const Named kConfigs[] = {
    {"MainnetChainConfig", MainnetChainConfig},
    {"TestnetChainConfig", TestnetChainConfig},
    {"RinkebyChainConfig", RinkebyChainConfig},
    {"GoerliChainConfig", GoerliChainConfig},
    {"AllEthashProtocolChanges", AllEthashProtocolChanges},
    {"AllCliqueProtocolChanges", AllCliqueProtocolChanges},
    {"TestChainConfig", TestChainConfig},
};

TEST(Builtins, ConfigurationsAreSharedAndOrdered) {
  Init();
  for (const Named& n : kConfigs) {
    // Equal addresses show that both calls return the same object and build no copy.
    EXPECT_EQ(&n.get(), &n.get()) << n.name;
    EXPECT_FALSE(n.get().CheckConfigForkOrder())
        << n.name << ": " << n.get().CheckConfigForkOrder().Message();
    EXPECT_FALSE(n.get().EWASMBlock) << n.name;
    // Exactly one engine each.
    EXPECT_NE(n.get().Ethash.has_value(), n.get().Clique.has_value()) << n.name;
  }
}

TEST(Builtins, ForkBlocks) {
  const ChainConfig& main = MainnetChainConfig();
  // Checks the block before the fork and the fork block itself, which already counts as active.
  EXPECT_FALSE(main.IsPetersburg(BigInt(7279999)));
  EXPECT_TRUE(main.IsPetersburg(BigInt(7280000)));
  EXPECT_TRUE(main.IsDAOFork(BigInt(1920000)));
  // 2^64 is beyond any 64-bit block number; still being inactive there shows that the fork is not
  // scheduled.
  EXPECT_FALSE(main.IsEIP2027(BigInt(1).Lsh(64)));

  const ChainConfig& ropsten = TestnetChainConfig();
  EXPECT_TRUE(ropsten.IsConstantinople(BigInt(4230000)));
  // Constantinople runs without Petersburg on this network from 4230000 to 4939393, so the two
  // must not be treated as one fork.
  EXPECT_FALSE(ropsten.IsPetersburg(BigInt(4230000)));
  EXPECT_FALSE(ropsten.IsPetersburg(BigInt(4939393)));
  EXPECT_TRUE(ropsten.IsPetersburg(BigInt(4939394)));
  EXPECT_EQ(ropsten.EIP150Hash, TestnetGenesisHash());

  Rules goerli0 = GoerliChainConfig().Rules(BigInt(0));
  // The number is the chain ID. The single false is Istanbul, which starts only at block 1561651,
  // as the checks below confirm.
  Rules want{BigInt(5), true, true, true, true, true, true, true, false};
  EXPECT_EQ(goerli0, want);
  EXPECT_FALSE(GoerliChainConfig().Rules(BigInt(1561650)).IsIstanbul);
  EXPECT_TRUE(GoerliChainConfig().Rules(BigInt(1561651)).IsIstanbul);

  EXPECT_EQ(TestRules(), (Rules{BigInt(1), true, true, true, true, true, true, true, true}));
  EXPECT_FALSE(AllCliqueProtocolChanges().IsIstanbul(BigInt(0)));
  EXPECT_EQ(AllCliqueProtocolChanges().Clique, (CliqueConfig{0, 30000}));
  EXPECT_EQ(RinkebyChainConfig().Clique, (CliqueConfig{15, 30000}));
  EXPECT_TRUE(AllEthashProtocolChanges().IsEIP2027(BigInt(0)));
  EXPECT_FALSE(AllEthashProtocolChanges().DAOForkSupport);
}

TEST(Builtins, GenesisKeyedData) {
  const common::Hash* genesis[] = {&MainnetGenesisHash(), &TestnetGenesisHash(),
                                   &RinkebyGenesisHash(), &GoerliGenesisHash()};
  EXPECT_EQ(MainnetGenesisHash().Hex(),
            "0xd4e56740f876aef8c010b86a40d5f56745a118d0906a34e69aec8c0db1cb8fa3");
  for (const common::Hash* h : genesis) {
    EXPECT_EQ(TrustedCheckpoints().count(*h), 1u) << h->Hex();
    EXPECT_EQ(CheckpointOracles().count(*h), 1u) << h->Hex();
    EXPECT_EQ(KnownDNSNetworks().count(*h), 1u) << h->Hex();
  }
  // Together with the loop above, a size of 4 proves that the table has no key besides these
  // genesis hashes.
  EXPECT_EQ(TrustedCheckpoints().size(), 4u);
  EXPECT_EQ(TrustedCheckpoints().at(GoerliGenesisHash()), GoerliTrustedCheckpoint());
}

TEST(Builtins, DAOValues) {
  std::vector<common::Address> list = DAODrainList();
  ASSERT_EQ(list.size(), 116u);
  // A set drops duplicates, so an equal size means that the 116 addresses are distinct.
  EXPECT_EQ(std::set<common::Address>(list.begin(), list.end()).size(), 116u);
  EXPECT_EQ(list.front(), common::HexToAddress("0xd4fe7bc31cedb7bfb8a345f31e668033056b2728"));
  EXPECT_EQ(list.back(), common::HexToAddress("0x807640a13483f8ac783c557fcdf27be11ea4ac7a"));
  const common::Address first = list[0];
  // Damages the returned list on purpose: a second call must still give the full list, so each
  // caller gets its own copy.
  list[0] = common::Address();
  list.pop_back();
  std::vector<common::Address> again = DAODrainList();
  EXPECT_EQ(again.size(), 116u);
  EXPECT_EQ(again[0], first);

  const std::vector<uint8_t>& extra = DAOForkBlockExtra();
  EXPECT_EQ(std::string(extra.begin(), extra.end()), "dao-hard-fork");
  EXPECT_EQ(extra.size(), 13u);
  EXPECT_EQ(DAOForkExtraRange(), BigInt(10));
  EXPECT_EQ(DAORefundContract(),
            common::HexToAddress("0xbf4ed7b27f1d666546e30d74d50d173d20bca754"));
}

TEST(Builtins, DifficultyAndVersion) {
  EXPECT_EQ(DifficultyBoundDivisor(), BigInt(2048));
  // The genesis difficulty equals the minimum. With the divisor 2048, one adjustment step at that
  // level is 131072 / 2048 = 64.
  EXPECT_EQ(GenesisDifficulty(), BigInt(131072));
  EXPECT_EQ(MinimumDifficulty(), BigInt(131072));
  EXPECT_EQ(DurationLimit(), BigInt(13));
  EXPECT_EQ(Version(), "1.9.12");
  // The suffix follows the plain version after a hyphen, so a version change has to be made in
  // both expectations.
  EXPECT_EQ(VersionWithMeta(), "1.9.12-stable");
}

}  // namespace
}  // namespace state::params
