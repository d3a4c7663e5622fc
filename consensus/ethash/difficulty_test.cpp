#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <string>

#include "common/bytes.h"
#include "consensus/ethash/difficulty.h"
#include "params/networks.h"
#include "testutil/fixtures.h"

namespace state::consensus::ethash {
namespace {

using common::math::BigInt;
using core::types::Header;

BigInt number(const std::string& text) {
  const bool hex = text.starts_with("0x") || text.starts_with("0X");
  auto v = BigInt::FromString(hex ? std::string_view(text).substr(2) : std::string_view(text),
                              hex ? 16 : 10);
  EXPECT_TRUE(v) << text;
  return v.value_or(BigInt());
}

// One fork from block 0 on.
params::ChainConfig onlyFork(std::optional<BigInt> params::ChainConfig::*fork) {
  params::ChainConfig c;
  if (fork != nullptr) c.*fork = BigInt(0);
  return c;
}

// The rule each difficulty file is filled under.
const std::map<std::string, params::ChainConfig>& rules() {
  static const auto* m = new std::map<std::string, params::ChainConfig>{
      {"difficulty.json", params::MainnetChainConfig()},
      {"difficultyMainNetwork.json", params::MainnetChainConfig()},
      {"difficultyRopsten.json", params::TestnetChainConfig()},
      {"difficultyFrontier.json", onlyFork(nullptr)},
      {"difficultyHomestead.json", onlyFork(&params::ChainConfig::HomesteadBlock)},
      {"difficultyByzantium.json", onlyFork(&params::ChainConfig::ByzantiumBlock)},
      {"difficultyConstantinople.json", onlyFork(&params::ChainConfig::ConstantinopleBlock)},
      {"difficultyEIP2384_random.json", onlyFork(&params::ChainConfig::MuirGlacierBlock)},
  };
  return *m;
}

TEST(Difficulty, BasicTestsFixtures) {
  int files = 0, cases = 0;
  for (const auto& file : testutil::FixtureFiles("BasicTests")) {
    const std::string name = file.filename().string();
    if (!name.starts_with("difficulty")) continue;
    SCOPED_TRACE(name);
    ++files;
    auto rule = rules().find(name);
    ASSERT_NE(rule, rules().end()) << "no rule for this difficulty file";
    const auto doc = nlohmann::json::parse(testutil::ReadFile(file));
    for (const auto& [test, t] : doc.items()) {
      SCOPED_TRACE(test);
      ++cases;
      Header parent;
      parent.Number = number(t.at("currentBlockNumber").get<std::string>()) - BigInt(1);
      parent.Time = number(t.at("parentTimestamp").get<std::string>()).Uint64();
      parent.Difficulty = number(t.at("parentDifficulty").get<std::string>());
      const auto uncles = common::FromHex(t.at("parentUncles").get<std::string>());
      ASSERT_EQ(uncles.size(), 32u);
      std::copy(uncles.begin(), uncles.end(), parent.UncleHash.data());
      const uint64_t time = number(t.at("currentTimestamp").get<std::string>()).Uint64();
      EXPECT_EQ(CalcDifficulty(rule->second, time, parent).String(),
                number(t.at("currentDifficulty").get<std::string>()).String());
    }
  }
  EXPECT_EQ(files, static_cast<int>(rules().size()));
  EXPECT_GT(cases, 0);
}

TEST(Difficulty, RuleEdges) {
  const params::ChainConfig frontier = onlyFork(nullptr);
  const params::ChainConfig homestead = onlyFork(&params::ChainConfig::HomesteadBlock);
  const params::ChainConfig byzantium = onlyFork(&params::ChainConfig::ByzantiumBlock);
  const BigInt d = BigInt(2048) * BigInt(1000);  // D / 2048 = 1000
  const BigInt step = 1000;
  struct Case {
    const char* name;
    const params::ChainConfig* config;
    uint64_t parentNumber;
    int64_t delta;  // time - parent time
    bool uncles;
    BigInt parentDifficulty;
    BigInt want;
  };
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
    parent.Time = 1000000;
    parent.Difficulty = c.parentDifficulty;
    parent.UncleHash = c.uncles ? common::Hash() : core::types::EmptyUncleHash;
    EXPECT_EQ(CalcDifficulty(*c.config, parent.Time + c.delta, parent).String(), c.want.String());
  }
}

}  // namespace
}  // namespace state::consensus::ethash
