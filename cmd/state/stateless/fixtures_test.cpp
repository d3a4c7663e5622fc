// Every valid chain of the blockchain conformance tests replayed through the
// stateless replay, from plain and gzip export files in a working folder of
// its own: no failure, one row per block in the statistics and the timings.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cmd/state/startup.h"
#include "cmd/state/stateless/export_testing.h"
#include "cmd/state/stateless/replay_testing.h"
#include "core/testing/fixture_genesis.h"
#include "testutil/fixtures.h"

namespace state::cmd::state::stateless {
namespace {

using cmd::state::testing::Slurp;
using cmd::state::testing::TempDir;

size_t Lines(const std::string& text) { return std::count(text.begin(), text.end(), '\n'); }

class FixtureReplayTest : public ::testing::TestWithParam<const char*> {
 protected:
  static void SetUpTestSuite() {
    static char arg0[] = "fixtures_test";
    static char* argv[] = {arg0, nullptr};
    Startup(1, argv);
  }
};

TEST_P(FixtureReplayTest, ValidChainsReplayClean) {
  size_t cases = 0, n = 0;
  for (const auto& path : testutil::FixtureFiles(GetParam())) {
    const nlohmann::json doc = nlohmann::json::parse(testutil::ReadFile(path));
    for (const auto& [name, tc] : doc.items()) {
      SCOPED_TRACE(path.filename().string() + " " + name);
      auto [json, jerr] = core::testing::FixtureGenesisJSON(tc);
      ASSERT_FALSE(jerr) << jerr.Message();
      auto [bytes, xerr] = core::testing::FixtureExport(tc);
      ASSERT_FALSE(xerr) << xerr.Message();
      ++cases;
      TempDir dir;
      const bool gzip = n++ % 2 == 1;
      const std::string file = dir.File(gzip ? "chain.rlp.gz" : "chain.rlp");
      testing::WriteFile(file, gzip ? testing::Gzip(bytes) : bytes);
      StatelessArgs a;
      ASSERT_FALSE(a.genesis.UnmarshalJSON(json));
      a.blockSourceURI = "exportfile://" + file;
      a.statefile = dir.File("state");
      a.statsfile = dir.File("stateless.csv");
      a.createDb = BirchOpener();
      testing::Run r = testing::Replay(dir.path().string(), a);
      // The number of the chain's last block.
      uint64_t head = 0;
      for (const auto& b : tc["blocks"]) {
        if (b.contains("blockHeader") && b["blockHeader"]["hash"] == tc["lastblockhash"]) {
          head = std::stoull(b["blockHeader"]["number"].get<std::string>(), nullptr, 16);
        }
      }
      EXPECT_EQ(r.result.status, 0) << r.out;
      EXPECT_TRUE(r.result.fatal.empty()) << r.result.fatal;
      const std::string next = "Next time specify -block ";
      const size_t at = r.out.find(next);
      ASSERT_NE(at, std::string::npos) << r.out;
      const uint64_t last = std::stoull(r.out.substr(at + next.size()));
      EXPECT_EQ(last, head + 1);
      EXPECT_EQ(Lines(Slurp(dir.path() / "timings.txt")), last);
      const std::string csv = Slurp(dir.path() / "stateless.csv");
      EXPECT_EQ(Lines(csv), last == 1 ? 0 : last);
      for (const char* failure : {"failed", "does not match", "Error", "error", "Wrong"}) {
        EXPECT_EQ(r.out.find(failure), std::string::npos) << r.out;
      }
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
