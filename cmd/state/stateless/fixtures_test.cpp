// Every valid chain of the blockchain conformance tests replayed through the
// stateless replay, from plain and gzip export files in a working folder of
// its own: no failure, one row per block in the statistics and the timings.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cmd/state/startup.h"
#include "cmd/state/stateless/files_testing.h"
#include "cmd/state/stateless/fixture_replay.h"
#include "testutil/fixtures.h"

namespace state::cmd::state::stateless {
namespace {

class FixtureReplayTest : public ::testing::TestWithParam<const char*> {
 protected:
  static void SetUpTestSuite() {
    static char arg0[] = "fixtures_test";
    static char* argv[] = {arg0, nullptr};
    Startup(1, argv);
  }
};

TEST_P(FixtureReplayTest, ValidChainsReplayClean) {
  size_t cases = 0;
  for (const auto& path : testutil::FixtureFiles(GetParam())) {
    const nlohmann::json doc = nlohmann::json::parse(testutil::ReadFile(path));
    for (const auto& [name, tc] : doc.items()) {
      cmd::state::testing::TempDir dir;
      EXPECT_EQ(ReplayFixtureCase(tc, dir.path(), cases++ % 2 == 1), "")
          << path.filename().string() << " " << name;
    }
  }
  EXPECT_GT(cases, 0u);
  std::printf("%zu cases replayed\n", cases);
}

INSTANTIATE_TEST_SUITE_P(BlockchainTests, FixtureReplayTest,
                         ::testing::Values("BlockchainTests/ValidBlocks",
                                           "BlockchainTests/TransitionTests"),
                         [](const auto& info) {
                           return std::string(info.index == 0 ? "ValidBlocks" : "TransitionTests");
                         });

}  // namespace
}  // namespace state::cmd::state::stateless
