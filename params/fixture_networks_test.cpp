/*
 * Checks the rule flags that the fixture networks yield at chosen blocks, the agreement between
 * the name list and the lookup, and the names used by the fixture files on disk. Expected flags
 * are strings of 0 and 1 that R turns into Rules, so a table row compares a whole Rules value at
 * once. Failed lookups are tested too, including the exact message.
 */
#include "params/fixture_networks.h"

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "testutil/fixtures.h"

namespace state::params {
namespace {

// The flags in Rules order after the chain id: Homestead, EIP150, EIP155,
// EIP158, Byzantium, Constantinople, Petersburg, Istanbul.
Rules R(const std::string& flags) {
  Rules r{BigInt(1)};
  // The order here gives each character of flags its meaning: "11000000" sets IsHomestead and
  // IsEIP150. A string longer than the eight entries would index past the array.
  bool* f[] = {&r.IsHomestead, &r.IsEIP150,         &r.IsEIP155,     &r.IsEIP158,
               &r.IsByzantium, &r.IsConstantinople, &r.IsPetersburg, &r.IsIstanbul};
  for (size_t i = 0; i < flags.size(); ++i) *f[i] = flags[i] == '1';
  return r;
}

TEST(FixtureNetworks, RulesOfEveryNetwork) {
  struct Case {
    const char* name;
    long block;
    const char* flags;
  };
  // Transition networks have two rows, one block before the change and one at it. The DAO rows are
  // equal because no flag in R covers that fork; SpecialBlocks checks it.
  const Case cases[] = {
      {"Frontier", 0, "00000000"},
      {"Homestead", 0, "10000000"},
      {"EIP150", 0, "11000000"},
      {"EIP158", 0, "11110000"},
      {"Byzantium", 0, "11111000"},
      {"Constantinople", 0, "11111100"},
      {"ConstantinopleFix", 0, "11111110"},
      {"Istanbul", 0, "11111111"},
      {"FrontierToHomesteadAt5", 4, "00000000"},
      {"FrontierToHomesteadAt5", 5, "10000000"},
      {"HomesteadToEIP150At5", 4, "10000000"},
      {"HomesteadToEIP150At5", 5, "11000000"},
      {"HomesteadToDaoAt5", 4, "10000000"},
      {"HomesteadToDaoAt5", 5, "10000000"},
      {"EIP158ToByzantiumAt5", 4, "11110000"},
      {"EIP158ToByzantiumAt5", 5, "11111000"},
      {"ByzantiumToConstantinopleFixAt5", 4, "11111000"},
      {"ByzantiumToConstantinopleFixAt5", 5, "11111110"},
  };
  std::map<std::string, int> seen;
  for (const Case& tc : cases) {
    auto [c, err] = FixtureNetwork(tc.name);
    ASSERT_FALSE(err) << err.Message();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->Rules(BigInt(tc.block)), R(tc.flags)) << tc.name << " at " << tc.block;
    ++seen[tc.name];
  }
  for (std::string_view name : FixtureNetworkNames()) {
    // Counting a map key gives 0 or 1, so a network with two rows still passes.
    EXPECT_EQ(seen.count(std::string(name)), 1u) << name;
    auto [c, err] = FixtureNetwork(name);
    ASSERT_FALSE(err) << err.Message();
    EXPECT_FALSE(c->CheckConfigForkOrder()) << name << ": " << c->CheckConfigForkOrder().Message();
    EXPECT_EQ(c->ChainID, BigInt(1)) << name;
    EXPECT_FALSE(c->EIP2027Block) << name;
    EXPECT_FALSE(c->IsEIP2027(BigInt(0))) << name;
  }
  // The loop finds listed names without rows; a tested name missing from the list shows up here as
  // a difference in size.
  EXPECT_EQ(FixtureNetworkNames().size(), seen.size());
}

TEST(FixtureNetworks, SpecialBlocks) {
  auto [dao, err] = FixtureNetwork("HomesteadToDaoAt5");
  ASSERT_FALSE(err);
  EXPECT_FALSE(dao->IsDAOFork(BigInt(4)));
  EXPECT_TRUE(dao->IsDAOFork(BigInt(5)));
  EXPECT_TRUE(dao->DAOForkSupport);

  auto [constantinople, err2] = FixtureNetwork("Constantinople");
  ASSERT_FALSE(err2);
  EXPECT_EQ(constantinople->PetersburgBlock, BigInt::FromString("1000000000000000000", 10));
  // One million is far below the 10^18 at which Petersburg is set.
  EXPECT_FALSE(constantinople->IsPetersburg(BigInt(1000000)));
}

// Every network the fixtures name is known: the blockchain tests' "network"
// and the transaction tests' fork keys.
TEST(FixtureNetworks, FixturesNameOnlyKnownNetworks) {
  std::set<std::string> named;
  for (const char* family : {"BlockchainTests/InvalidBlocks", "BlockchainTests/TransitionTests"}) {
    for (const auto& path : testutil::FixtureFiles(family)) {
      auto doc = nlohmann::json::parse(testutil::ReadFile(path));
      for (const auto& [test, body] : doc.items()) {
        ASSERT_TRUE(body.contains("network")) << path << " " << test;
        named.insert(body["network"].get<std::string>());
      }
    }
  }
  for (const auto& path : testutil::FixtureFiles("TransactionTests")) {
    auto doc = nlohmann::json::parse(testutil::ReadFile(path));
    for (const auto& [test, body] : doc.items()) {
      for (const auto& [key, value] : body.items()) {
        // Apart from these two keys, each key of a transaction test is taken as a fork name.
        if (key != "rlp" && key != "_info") named.insert(key);
      }
    }
  }
  // Without this floor the loop below would pass even if no fixture had been found.
  EXPECT_GE(named.size(), 10u);
  for (const std::string& name : named) {
    EXPECT_FALSE(FixtureNetwork(name).second) << name;
  }
}

TEST(FixtureNetworks, UnknownNameIsAnError) {
  // Lookup is exact: wrong case, a trailing space and a fork that is no network's name all fail.
  for (const char* name : {"", "istanbul", "Petersburg", "Frontier "}) {
    auto [c, err] = FixtureNetwork(name);
    EXPECT_TRUE(err) << name;
    EXPECT_EQ(c, nullptr);
  }
  EXPECT_EQ(FixtureNetwork("Berlin").second.Message(), "unknown fixture network \"Berlin\"");
}

}  // namespace
}  // namespace state::params
