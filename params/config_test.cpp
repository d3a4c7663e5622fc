/*
 * Checks the rules by which a chain configuration turns fork blocks into answers: which forks are
 * active at a block, the Rules snapshot taken there, the printed form and the check on fork order.
 * Most tests start from a ready-made network configuration and change a few blocks, so their
 * expected texts and numbers depend on those presets. Absent blocks and absent block numbers are
 * tried throughout, because both must read as not active.
 */
#include "params/config.h"

#include <gtest/gtest.h>

#include <string>

#include "params/networks.h"

namespace state::params {
namespace {

// Gives a present block number in the optional form that the fork fields use.
std::optional<BigInt> B(long n) { return BigInt(n); }

TEST(ChainConfig, PetersburgFallsBackToConstantinople) {
  struct Case {
    std::optional<BigInt> constantinople, petersburg;
    long at;
    bool want;
  };
  // In the third row Constantinople is active from 5, yet Petersburg has its own block 10, so at 7
  // the answer is still false.
  const Case cases[] = {
      {B(5), std::nullopt, 5, true},
      {B(5), std::nullopt, 4, false},
      {B(5), B(10), 7, false},
      {B(5), B(10), 10, true},
      {std::nullopt, std::nullopt, 100, false},
      {std::nullopt, B(3), 3, true},  // its own block decides when set
      {B(0), B(10), 0, false},
  };
  for (const Case& tc : cases) {
    ChainConfig c;
    c.ConstantinopleBlock = tc.constantinople;
    c.PetersburgBlock = tc.petersburg;
    EXPECT_EQ(c.IsPetersburg(BigInt(tc.at)), tc.want) << c.String() << " at " << tc.at;
    // Rules must apply the same fallback as the predicate.
    EXPECT_EQ(c.Rules(BigInt(tc.at)).IsPetersburg, tc.want);
  }
}

TEST(ChainConfig, PredicatesNeedBothNumbers) {
  // With these three blocks also at 0, all twelve predicates below hold at block 0.
  ChainConfig zero = AllEthashProtocolChanges();
  zero.DAOForkBlock = B(0);
  zero.MuirGlacierBlock = B(0);
  zero.EWASMBlock = B(0);
  using Pred = bool (ChainConfig::*)(BlockNum) const;
  const Pred preds[] = {
      &ChainConfig::IsHomestead, &ChainConfig::IsDAOFork,        &ChainConfig::IsEIP150,
      &ChainConfig::IsEIP155,    &ChainConfig::IsEIP158,         &ChainConfig::IsEIP2027,
      &ChainConfig::IsByzantium, &ChainConfig::IsConstantinople, &ChainConfig::IsPetersburg,
      &ChainConfig::IsIstanbul,  &ChainConfig::IsMuirGlacier,    &ChainConfig::IsEWASM};
  const ChainConfig none;
  const std::optional<BigInt> absent;
  for (size_t i = 0; i < std::size(preds); ++i) {
    Pred p = preds[i];
    EXPECT_TRUE((zero.*p)(BigInt(0))) << i;
    // An empty optional, a literal nullopt and a null pointer all convert to an absent number, for
    // which even a fork at 0 is inactive.
    EXPECT_FALSE((zero.*p)(std::nullopt)) << i;
    EXPECT_FALSE((zero.*p)(absent)) << i;
    EXPECT_FALSE((zero.*p)(nullptr)) << i;
    EXPECT_FALSE((none.*p)(BigInt(1))) << i;
  }
  // A fork ahead of the number is not active; far-off numbers compare exactly.
  ChainConfig c;
  // The low 64 bits of 2^70 are zero, so a comparison cut to 64 bits would wrongly call the fork
  // active at 2^70 - 1.
  c.HomesteadBlock = BigInt(1).Lsh(70);
  EXPECT_FALSE(c.IsHomestead(BigInt(1).Lsh(70) - BigInt(1)));
  EXPECT_TRUE(c.IsHomestead(BigInt(1).Lsh(70)));
}

TEST(ChainConfig, RulesCarryTheirOwnChainID) {
  ChainConfig c = TestChainConfig();
  c.ChainID.reset();
  Rules r = c.Rules(BigInt(0));
  // An absent chain ID becomes zero in the rules, while the fork flags are still worked out.
  EXPECT_EQ(r.ChainID, BigInt(0));
  EXPECT_TRUE(r.IsIstanbul);

  Rules absent = TestChainConfig().Rules(std::nullopt);
  // Without a block number every flag stays false, but the chain ID is still filled in.
  EXPECT_EQ(absent, Rules{BigInt(1)});

  ChainConfig owner = TestChainConfig();
  // The snapshot must own its number: a later change to the configuration may not reach rules
  // already handed out.
  Rules copy = owner.Rules(BigInt(0));
  *owner.ChainID = BigInt(99);
  EXPECT_EQ(copy.ChainID, BigInt(1));
}

TEST(ChainConfig, StringGoldens) {
  EXPECT_EQ(MainnetChainConfig().String(),
            "{ChainID: 1 Homestead: 1150000 DAO: 1920000 DAOSupport: true EIP150: 2463000 "
            "EIP155: 2675000 EIP158: 2675000 EIP2027: <nil> Byzantium: 4370000 Constantinople: "
            "7280000 Petersburg: 7280000 Istanbul: 9069000, Muir Glacier: 9200000, Engine: "
            "ethash}");
  EXPECT_EQ(RinkebyChainConfig().String(),
            "{ChainID: 4 Homestead: 1 DAO: <nil> DAOSupport: true EIP150: 2 EIP155: 3 EIP158: 3 "
            "EIP2027: <nil> Byzantium: 1035301 Constantinople: 3660663 Petersburg: 4321234 "
            "Istanbul: 5435345, Muir Glacier: <nil>, Engine: clique}");

  // With both engines set, ethash is the one named; clique shows only once ethash is gone, and
  // unknown when neither is left. The EWASM block is set too but has no place in the text.
  ChainConfig both;
  both.Ethash = EthashConfig{};
  both.Clique = CliqueConfig{};
  both.EWASMBlock = B(1);
  EXPECT_EQ(both.String(),
            "{ChainID: <nil> Homestead: <nil> DAO: <nil> DAOSupport: false EIP150: <nil> EIP155: "
            "<nil> EIP158: <nil> EIP2027: <nil> Byzantium: <nil> Constantinople: <nil> "
            "Petersburg: <nil> Istanbul: <nil>, Muir Glacier: <nil>, Engine: ethash}");
  both.Ethash.reset();
  EXPECT_NE(both.String().find("Engine: clique}"), std::string::npos);
  both.Clique.reset();
  EXPECT_NE(both.String().find("Engine: unknown}"), std::string::npos);
  EXPECT_EQ(EthashConfig{}.String(), "ethash");
  EXPECT_EQ(CliqueConfig{}.String(), "clique");
}

TEST(ChainConfig, ForkOrder) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the edits capture nothing.
    void (*edit)(ChainConfig&);
    const char* want;  // nullptr: passes
  };
  const Case cases[] = {
      {"all absent", [](ChainConfig&) {}, nullptr},
      {"gap",
       [](ChainConfig& c) {
         // EIP150 sits between these two in the checked order, so leaving it out makes a gap.
         c.HomesteadBlock = B(0);
         c.EIP155Block = B(0);
       },
       "unsupported fork ordering: eip150Block not enabled, but eip155Block enabled at 0"},
      {"backwards",
       [](ChainConfig& c) {
         c = AllEthashProtocolChanges();
         // Constantinople, Petersburg and Istanbul agree at 5, so the only backward step is from
         // Byzantium at 10.
         c.ByzantiumBlock = B(10);
         c.ConstantinopleBlock = B(5);
         c.PetersburgBlock = B(5);
         c.IstanbulBlock = B(5);
       },
       "unsupported fork ordering: byzantiumBlock enabled at 10, but constantinopleBlock "
       "enabled at 5"},
      {"equal blocks",
       [](ChainConfig& c) {
         c = MainnetChainConfig();
         // Istanbul now shares block 9200000 with Muir Glacier; only a strictly earlier successor
         // is refused.
         c.IstanbulBlock = B(9200000);
       },
       nullptr},
      {"unchecked forks anywhere",
       [](ChainConfig& c) {
         // The falling blocks 9, 1 and 0 pass because these three forks take no part in the
         // ordering.
         c.DAOForkBlock = B(9);
         c.EIP2027Block = B(1);
         c.EWASMBlock = B(0);
       },
       nullptr},
      {"last of the list",
       [](ChainConfig& c) {
         c = RinkebyChainConfig();
         // Rinkeby sets no Muir Glacier block, so this adds the final pair, 5435345 followed by 1.
         c.MuirGlacierBlock = B(1);
       },
       "unsupported fork ordering: istanbulBlock enabled at 5435345, but muirGlacierBlock "
       "enabled at 1"},
      {"trailing absent", [](ChainConfig& c) { c.HomesteadBlock = B(3); }, nullptr},
  };
  for (const Case& tc : cases) {
    // Each edit starts from an empty configuration, and some replace it whole with a preset.
    ChainConfig c;
    tc.edit(c);
    Error err = c.CheckConfigForkOrder();
    if (tc.want == nullptr) {
      EXPECT_FALSE(err) << tc.name << ": " << err.Message();
    } else {
      EXPECT_EQ(err.Message(), tc.want) << tc.name;
    }
  }
}

}  // namespace
}  // namespace state::params
