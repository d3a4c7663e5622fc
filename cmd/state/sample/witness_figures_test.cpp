// The witness figures of a block depend on the block and its pre-state
// alone: the sample chain and a generated contract chain replayed in one go,
// resumed at two points, and with the trie evicted after every block give
// the same statistics file, row for row, and every run passes both root
// checks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmd/state/sample/sample_testing.h"
#include "cmd/state/startup.h"
#include "cmd/state/stateless/replay_testing.h"
#include "common/dbutils/buckets.h"
#include "core/testing/big_state.h"

namespace state::cmd::state::sample {
namespace {

using stateless::StatelessArgs;
using stateless::StatelessHooks;
using stateless::testing::Chain;
using stateless::testing::Replay;
using testing::Slurp;
using testing::TempDir;

std::vector<std::string> Rows(const std::string& csv) {
  std::vector<std::string> rows;
  size_t at = 0;
  while (at < csv.size()) {
    size_t nl = csv.find('\n', at);
    if (nl == std::string::npos) nl = csv.size();
    rows.push_back(csv.substr(at, nl - at));
    at = nl + 1;
  }
  return rows;
}

// A run that went to its end or to its interrupt with every root right.
void ExpectClean(const stateless::testing::Run& r, uint64_t next, const std::string& how) {
  EXPECT_EQ(r.result.status, 0) << how << "\n" << r.out;
  EXPECT_TRUE(r.result.fatal.empty()) << how << ": " << r.result.fatal;
  EXPECT_NE(r.out.find(fmt::format("Next time specify -block {}\n", next)), std::string::npos)
      << how << "\n"
      << r.out;
  for (const char* failure :
       {"Wrong block hash", "Root hash does not match", "stateless2", "failed", "error"}) {
    EXPECT_EQ(r.out.find(failure), std::string::npos) << how << "\n" << r.out;
  }
}

struct Source {
  std::string name;
  std::string uri;
  StatelessArgs args;
  uint64_t blocks;
  uint64_t resumeAt[2];
};

// The statistics file of a replay of the whole source, started again at each
// of the given blocks.
std::string Stats(const Source& s, std::vector<uint64_t> stops, StatelessArgs a,
                  const std::string& how) {
  TempDir dir;
  a.statefile = dir.File("state");
  a.statsfile = dir.File("stateless.csv");
  stops.push_back(s.blocks + 1);
  uint64_t from = 1;
  for (uint64_t stop : stops) {
    a.blockNum = from;
    a.blockGiven = from > 1;
    StatelessHooks hooks;
    if (stop <= s.blocks) hooks = stateless::testing::InterruptAt(stop);
    stateless::testing::Run r = Replay(dir.path().string(), a, hooks);
    ExpectClean(r, stop, fmt::format("{}, {} from block {}", s.name, how, from));
    from = stop;
  }
  return Slurp(dir.path() / "stateless.csv");
}

class WitnessFiguresTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static char arg0[] = "witness_figures_test";
    static char* argv[] = {arg0, nullptr};
    Startup(1, argv);
  }
};

TEST_F(WitnessFiguresTest, RowsAreTheSameHoweverTheReplayRan) {
  TempDir files;
  // Contract creations and calls into them, transfers, uncles: many
  // accounts share a code, and storage is set and cleared.
  Chain contracts(120, core::testing::RandomWorkload(11, true));
  std::vector<Source> sources;
  {
    Source s{"the sample", "exportfile://" + kSampleExport, {}, kBlocks, {50, 137}};
    s.args.genesis = TheSample().maker->GenesisSpec();
    sources.push_back(std::move(s));
  }
  {
    const std::string uri = "exportfile://" + contracts.Export(files.File("contracts.rlp"));
    Source s{"a contract chain", uri, contracts.Args(uri, ""), contracts.blocks.size(), {23, 71}};
    sources.push_back(std::move(s));
  }
  for (bool binary : {false, true}) {
    for (Source& s : sources) {
      SCOPED_TRACE(s.name + (binary ? ", binary witnesses" : ""));
      s.args.blockSourceURI = s.uri;
      s.args.createDb = stateless::BirchOpener();
      s.args.binary = binary;

      const std::string oneShot = Stats(s, {}, s.args, "in one go");
      const std::string resumed = Stats(s, {s.resumeAt[0], s.resumeAt[1]}, s.args, "resumed");
      // A commit due after every block, each followed by an eviction down to
      // a trie far smaller than the state.
      stateless::testing::StepClock everyBlock(std::chrono::seconds(61));
      StatelessArgs evicting = s.args;
      evicting.commitClock = &everyBlock;
      evicting.triesize = 64;
      const std::string evicted = Stats(s, {}, evicting, "evicting");

      const std::vector<std::string> want = Rows(oneShot);
      ASSERT_EQ(want.size(), s.blocks + 1) << oneShot;
      for (const auto& [how, csv] :
           {std::pair{"resumed", resumed}, std::pair{"evicting", evicted}}) {
        const std::vector<std::string> got = Rows(csv);
        ASSERT_EQ(got.size(), want.size()) << how;
        size_t differing = 0;
        for (size_t i = 0; i < want.size(); ++i) {
          if (got[i] == want[i]) continue;
          if (differing++ < 5) ADD_FAILURE() << how << ": " << got[i] << " against " << want[i];
        }
        EXPECT_EQ(differing, 0u) << how << ": rows that differ from the run in one go";
      }
    }
  }
}

// A state of 10^4 accounts and 2000 slots, committed after every block: the
// rows and the state left behind are the same with the default trie size,
// with one far larger, and with one that evicts nearly everything after
// every block; every root check passes.
TEST_F(WitnessFiguresTest, BigStateGivesTheSameRowsWhateverTheTrieSize) {
  const core::testing::BigState big(10000, 7);
  auto maker =
      std::make_unique<core::testing::ChainMaker>(big.Genesis(core::testing::WitnessReplayConfig()));
  auto [blocks, err] = maker->Generate(*maker->Genesis(), 12, big.Workload(8));
  ASSERT_FALSE(err) << err.Message();
  const Chain chain(std::move(maker), std::move(blocks));
  TempDir files;
  const std::string uri = "exportfile://" + chain.Export(files.File("big.rlp"));

  struct Case {
    const char* how;
    uint32_t triesize;
  };
  const Case cases[] = {{"the default trie size", StatelessArgs().triesize},
                        {"a trie holding everything", 1u << 30},
                        {"a trie evicted after every block", 64}};
  std::string wantRows;
  stateless::testing::Buckets wantState;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    TempDir dir;
    StatelessArgs a = chain.Args(uri, dir.path().string());
    stateless::testing::StepClock everyBlock(std::chrono::seconds(61));
    a.commitClock = &everyBlock;
    a.triesize = c.triesize;
    const stateless::testing::Run r = Replay(dir.path().string(), a);
    ExpectClean(r, chain.blocks.size() + 1, c.how);
    const std::string rows = Slurp(dir.path() / "stateless.csv");
    const stateless::testing::Buckets state = stateless::testing::ReadBuckets(
        a.statefile, {common::dbutils::CurrentStateBucket, common::dbutils::CodeBucket});
    ASSERT_FALSE(state.at(std::string(common::dbutils::CurrentStateBucket)).empty());
    if (wantRows.empty()) {
      ASSERT_EQ(Rows(rows).size(), chain.blocks.size() + 1) << rows;
      wantRows = rows;
      wantState = state;
      continue;
    }
    EXPECT_EQ(rows, wantRows);
    EXPECT_TRUE(state == wantState) << "the state left behind differs";
  }
}

}  // namespace
}  // namespace state::cmd::state::sample
