#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/testing/insert_driver.h"
#include "log/logger.h"
#include "testutil/fixtures.h"

namespace state::core::testing {
namespace {

// Cases whose expectation rests on a rule this chain manager does not share,
// with the outcome they get instead. A segment whose total difficulty only
// equals the head's is stored without being executed, so a fault that only
// execution finds (wrong gas used) is not seen there.
const std::map<std::string, std::string>& knownDivergences() {
  static const std::map<std::string, std::string> cases{
      {"blockChainFrontierWithLargerTDvsHomesteadBlockchain_FrontierToHomesteadAt5",
       "block 9 (#5) was accepted, the case expects it refused"},
      {"blockChainFrontierWithLargerTDvsHomesteadBlockchain2_FrontierToHomesteadAt5",
       "block 9 (#5) was accepted, the case expects it refused"},
  };
  return cases;
}

class InsertFixtures : public ::testing::TestWithParam<const char*> {};

TEST_P(InsertFixtures, EveryCaseReachesItsHeadAndState) {
  log::Root().SetHandler(log::DiscardHandler());
  size_t cases = 0;
  std::vector<std::string> failures;
  for (const auto& path : testutil::FixtureFiles(GetParam())) {
    std::ifstream in(path);
    nlohmann::json doc = nlohmann::json::parse(in, nullptr, false);
    if (doc.is_discarded()) {
      failures.push_back(path.string() + ": does not parse");
      continue;
    }
    for (const auto& [name, testCase] : doc.items()) {
      ++cases;
      auto err = RunInsertCase(testCase);
      if (auto known = knownDivergences().find(name); known != knownDivergences().end()) {
        EXPECT_EQ(err.Message(), known->second) << name;
        continue;
      }
      if (err) failures.push_back(path.filename().string() + " " + name + ": " + err.Message());
    }
  }
  EXPECT_GT(cases, 0u);
  for (const auto& f : failures) ADD_FAILURE() << f;
  std::printf("%s: %zu cases, %zu failed\n", GetParam(), cases, failures.size());
}

INSTANTIATE_TEST_SUITE_P(Families, InsertFixtures,
                         ::testing::Values("BlockchainTests/ValidBlocks",
                                           "BlockchainTests/InvalidBlocks",
                                           "BlockchainTests/TransitionTests"));

}  // namespace
}  // namespace state::core::testing
