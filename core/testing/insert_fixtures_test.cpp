#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/testing/insert_driver.h"
#include "log/logger.h"
#include "testutil/fixtures.h"

namespace state::core::testing {
namespace {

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
      if (const std::string* known = KnownDivergence(name)) {
        EXPECT_EQ(err.Message(), *known) << name;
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
