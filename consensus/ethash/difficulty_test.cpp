/*
 * Tests the difficulty rules in two ways: against the BasicTests fixture files, and against a
 * hand-made table of edge cases. The fixture test relies on DifficultyFileRule to choose the
 * configuration and on CheckDifficultyCase to run each case, so the name mapping has a test of its
 * own. The edge cases call CalcDifficulty directly with a parent built from each table row.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

#include "common/bytes.h"
#include "consensus/ethash/difficulty.h"
#include "consensus/ethash/difficulty_fixture.h"
#include "params/networks.h"
#include "testutil/fixtures.h"

namespace state::consensus::ethash {
namespace {

using common::math::BigInt;
using core::types::Header;

// One fork from block 0 on.
params::ChainConfig onlyFork(std::optional<BigInt> params::ChainConfig::*fork) {
  params::ChainConfig c;
  // Null sets no fork at all, which leaves the Frontier rule in force.
  if (fork != nullptr) c.*fork = BigInt(0);
  return c;
}

TEST(Difficulty, BasicTestsFixtures) {
  size_t files = 0;
  for (const auto& file : testutil::FixtureFiles("BasicTests")) {
    const std::string name = file.filename().string();
    // The folder is shared with other kinds of fixtures, which are passed over by name.
    if (!name.starts_with("difficulty")) continue;
    SCOPED_TRACE(name);
    ++files;
    const params::ChainConfig* rule = DifficultyFileRule(name);
    // An unknown name fails the test instead of being skipped, so a new fixture file cannot go
    // unchecked unnoticed. The assertion also guards the dereference of rule below.
    ASSERT_NE(rule, nullptr) << name << ": no rule is known for this difficulty file";
    const auto doc = nlohmann::json::parse(testutil::ReadFile(file));
    size_t cases = 0;
    for (const auto& [test, t] : doc.items()) {
      ++cases;
      // An empty string means success; otherwise the text itself appears in the failure message.
      EXPECT_EQ(CheckDifficultyCase(*rule, t), "") << test;
    }
    // An empty document would pass without checking anything; the count turns that into a failure.
    // The file count after the loop does the same for an absent folder or one without difficulty
    // files.
    EXPECT_GT(cases, 0u) << name;
  }
  EXPECT_GT(files, 0u);
}

TEST(Difficulty, FileRuleFromTheNamePart) {
  const params::ChainConfig& mainnet = params::MainnetChainConfig();
  const params::ChainConfig& ropsten = params::TestnetChainConfig();
  // Built here separately from the table under test, so the fork configurations are compared by
  // value and not by address.
  const params::ChainConfig frontier = onlyFork(nullptr);
  const params::ChainConfig homestead = onlyFork(&params::ChainConfig::HomesteadBlock);
  const params::ChainConfig byzantium = onlyFork(&params::ChainConfig::ByzantiumBlock);
  const params::ChainConfig constantinople = onlyFork(&params::ChainConfig::ConstantinopleBlock);
  const params::ChainConfig muirGlacier = onlyFork(&params::ChainConfig::MuirGlacierBlock);
  struct Case {
    const char* name;
    const params::ChainConfig* want;  // null: no rule
  };
  for (const Case& c : {
           Case{"difficulty.json", &mainnet},
           Case{"difficultyMainNetwork.json", &mainnet},
           Case{"difficultyCustomMainNetwork.json", &mainnet},
           Case{"difficultyRopsten.json", &ropsten},
           Case{"difficultyFrontier.json", &frontier},
           Case{"difficultyHomestead.json", &homestead},
           Case{"difficultyCustomHomestead.json", &homestead},
           Case{"difficultyByzantium.json", &byzantium},
           Case{"difficultyConstantinople.json", &constantinople},
           Case{"difficultyEIP2384_random.json", &muirGlacier},
           Case{"difficultyEIP2384_random_to20M.json", &muirGlacier},
           // Two parts: the longer one wins, wherever it stands.
           Case{"difficultyHomestead_Constantinople.json", &constantinople},
           Case{"difficultyByzantium_EIP2384.json", &byzantium},
           Case{"difficultyMorden.json", nullptr},
           Case{"difficultyOlimpic.json", nullptr},
           Case{"difficulty_.json", nullptr},
           Case{"difficulty.json.bak", nullptr},
           Case{"Frontier.json", nullptr},
           Case{"olddifficultyFrontier.json", nullptr},
       }) {
    const params::ChainConfig* got = DifficultyFileRule(c.name);
    if (c.want == nullptr) {
      EXPECT_EQ(got, nullptr) << c.name;
    } else {
      // Stops before the dereference below when no rule was found.
      ASSERT_NE(got, nullptr) << c.name;
      EXPECT_EQ(*got, *c.want) << c.name;
    }
  }
}

TEST(Difficulty, RuleEdges) {
  const params::ChainConfig frontier = onlyFork(nullptr);
  const params::ChainConfig homestead = onlyFork(&params::ChainConfig::HomesteadBlock);
  const params::ChainConfig byzantium = onlyFork(&params::ChainConfig::ByzantiumBlock);
  // A multiple of 2048, so one step is exactly 1000 and the expected values carry no rounding.
  const BigInt d = BigInt(2048) * BigInt(1000);  // D / 2048 = 1000
  const BigInt step = 1000;
  struct Case {
    const char* name;
    const params::ChainConfig* config;
    uint64_t parentNumber;
    // Signed, because some cases put the block one second before its parent.
    int64_t delta;  // time - parent time
    bool uncles;
    BigInt parentDifficulty;
    BigInt want;
  };
  // Bomb cases come in pairs around the first active block: Homestead parent 199998 gives block
  // 199999 and period 1, so nothing is added, while parent 199999 gives period 2 and adds 1. For
  // Byzantium, parent 3399999 less 2999999 is 400000, period 4, which adds 4. In the minimum case
  // 131072 - 99 * 64 = 124736 falls below the minimum and is raised back to 131072. A delta of -1
  // divides down to -1, so x is 1 + 1 = 2.
  const std::vector<Case> cases{
      {"frontier fast", &frontier, 10, 12, false, d, d + step},
      {"frontier slow", &frontier, 10, 13, false, d, d - step},
      {"frontier no bomb before 200000", &frontier, 199998, 13, false, d, d - step},
      {"frontier first bomb at 200000", &frontier, 199999, 13, false, d, d - step + BigInt(1)},
      {"homestead steady", &homestead, 10, 10, false, d, d},
      {"homestead no bomb before 200000", &homestead, 199998, 10, false, d, d},
      {"homestead first bomb at 200000", &homestead, 199999, 10, false, d, d + BigInt(1)},
      {"homestead time before the parent rounds down", &homestead, 10, -1, false, d,
       d + BigInt(2) * step},
      {"homestead floor of -99", &homestead, 10, 100000, false, d, d - BigInt(99) * step},
      {"homestead minimum", &homestead, 10, 100000, false, BigInt(131072), BigInt(131072)},
      {"byzantium without uncles", &byzantium, 10, 9, false, d, d},
      {"byzantium with uncles", &byzantium, 10, 9, true, d, d + step},
      {"byzantium time before the parent rounds down", &byzantium, 10, -1, false, d,
       d + BigInt(2) * step},
      {"byzantium bomb still delayed", &byzantium, 3199998, 9, false, d, d},
      {"byzantium delayed bomb starts", &byzantium, 3199999, 9, false, d, d + BigInt(1)},
      {"byzantium bomb grows", &byzantium, 3399999, 9, false, d, d + BigInt(4)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Header parent;
    parent.Number = BigInt(c.parentNumber);
    // Large enough that a delta of -1 still gives a positive time.
    parent.Time = 1000000;
    parent.Difficulty = c.parentDifficulty;
    // The zero hash differs from the empty-uncles hash, and that difference is what the rule takes
    // as having uncles.
    parent.UncleHash = c.uncles ? common::Hash() : core::types::EmptyUncleHash;
    // A negative delta works through modulo 2^64 arithmetic: 1000000 plus -1 arrives as 999999.
    // Comparing strings makes a failure print both difficulties in decimal.
    EXPECT_EQ(CalcDifficulty(*c.config, parent.Time + c.delta, parent).String(), c.want.String());
  }
}

}  // namespace
}  // namespace state::consensus::ethash
