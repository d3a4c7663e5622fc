/*
 * Runs whole fixture cases through RunInsertCase and reports the ones that fail. The parameterised
 * test walks one fixture family per parameter and gathers failures as text, so that one bad case
 * does not hide the rest. The second test takes a single good case, adds exception marks to it and
 * checks which of them make the driver expect a refusal. Both silence the root logger first.
 */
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
    // With exceptions off, a broken file gives a discarded value; it is recorded as a failure and
    // the walk goes on.
    nlohmann::json doc = nlohmann::json::parse(in, nullptr, false);
    if (doc.is_discarded()) {
      failures.push_back(path.string() + ": does not parse");
      continue;
    }
    for (const auto& [name, testCase] : doc.items()) {
      ++cases;
      auto err = RunInsertCase(testCase);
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

namespace state::core::testing {
namespace {

// An exception mark of the older files names the network it holds for: a
// good block marked for another network is still accepted.
TEST(InsertFixtures, ExceptionMarksHoldForTheirNetwork) {
  log::Root().SetHandler(log::DiscardHandler());
  const auto files = testutil::FixtureFiles("LegacyTests/Constantinople/BlockchainTests/ValidBlocks");
  ASSERT_FALSE(files.empty());
  std::ifstream in(files.front());
  const nlohmann::json doc = nlohmann::json::parse(in);
  const nlohmann::json& good = doc.begin().value();
  const std::string network = good.at("network").get<std::string>();
  ASSERT_FALSE(RunInsertCase(good));
  const std::string other = network == "Frontier" ? "Homestead" : "Frontier";
  for (const auto& [mark, refused] : std::vector<std::pair<std::string, bool>>{
           {"expectException" + other, false},
           {"expectException" + network, true},
           {"expectExceptionALL", true},
       }) {
    nlohmann::json marked = good;
    // Only the key counts: the driver cuts off the 15 characters of "expectException" and compares
    // the rest with "ALL" and the case's network. The value is not read.
    marked["blocks"][0][mark] = "InvalidStateRoot";
    const auto err = RunInsertCase(marked);
    EXPECT_EQ(static_cast<bool>(err), refused) << mark << ": " << err.Message();
    // Block 0 itself is still good, so the error must be the driver's complaint that it was
    // accepted; any other text would mean the run failed for a different reason.
    if (refused) {
      EXPECT_NE(err.Message().find("expects it refused"), std::string::npos) << mark;
    }
  }
}

}  // namespace
}  // namespace state::core::testing
