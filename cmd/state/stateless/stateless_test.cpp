// The stateless replay over generated chains, through its seam: whole runs,
// resumed runs, failures that must leave the state file at the last
// completed block, interrupts, snapshots, the witness database and the
// genesis check.
#include "cmd/state/stateless/stateless.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <numeric>
#include <sstream>

#include "cmd/state/startup.h"
#include "cmd/state/stateless/replay_testing.h"
#include "cmd/state/stateless/state_head.h"
#include "common/dbutils/buckets.h"

namespace state::cmd::state::stateless {
namespace {

namespace fs = std::filesystem;
using cmd::state::testing::Slurp;
using cmd::state::testing::TempDir;
using testing::Chain;
using testing::ExportWithBadRoot;
using testing::ReadBuckets;
using testing::Replay;

constexpr std::initializer_list<std::string_view> kStateBuckets = {
    common::dbutils::CurrentStateBucket, common::dbutils::CodeBucket,
    common::dbutils::ContractCodeBucket};

size_t Lines(const std::string& text) { return std::count(text.begin(), text.end(), '\n'); }

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The lines a replay ends with when the source ran out or it was interrupted.
void ExpectCleanEnd(const testing::Run& r, uint64_t next) {
  EXPECT_EQ(r.result.status, 0) << r.out;
  EXPECT_TRUE(r.result.fatal.empty()) << r.result.fatal;
  EXPECT_TRUE(Contains(r.out, fmt::format("Next time specify -block {}\n", next))) << r.out;
  EXPECT_TRUE(r.out.ends_with(fmt::format("stoppped at block number: {}\n", next))) << r.out;
  for (const char* failure : {"failed", "does not match", "Error", "error", "Wrong"}) {
    EXPECT_FALSE(Contains(r.out, failure)) << r.out;
  }
}

class StatelessTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static char arg0[] = "stateless_test";
    static char* argv[] = {arg0, nullptr};
    Startup(1, argv);
  }
  // Contract creations, calls that set and clear slots, transfers, uncles.
  static const Chain& Contracts() {
    static Chain* c = new Chain(40, core::testing::RandomWorkload(5, true));
    return *c;
  }
  static const Chain& Plain() {
    static Chain* c = new Chain(30, testing::Transfers(3));
    return *c;
  }
  TempDir tmp_;
  std::string Dir() const { return tmp_.path().string(); }
  std::string ExportUri(const Chain& c, bool gzip = false) const {
    return "exportfile://" + c.Export(tmp_.File(gzip ? "chain.rlp.gz" : "chain.rlp"), gzip);
  }
};

TEST_F(StatelessTest, TheDatabaseProviderReadsTheChainThroughItsManager) {
  const Chain& c = Plain();
  auto [p, err] = NewBlockProviderFromDb(c.Database(tmp_.File("chaindata")), BirchOpener(),
                                         &c.maker->Config());
  ASSERT_FALSE(err) << err.Message();
  for (uint64_t n = 0; n <= c.blocks.size(); ++n) {
    auto [b, e] = p->NextBlock();
    ASSERT_FALSE(e);
    ASSERT_NE(b, nullptr) << n;
    EXPECT_EQ(b->Hash(), n == 0 ? c.maker->Genesis()->Hash() : c.blocks[n - 1]->Hash());
  }
  auto [end, e] = p->NextBlock();  // the first missing block ends the source
  EXPECT_EQ(end, nullptr);
  EXPECT_FALSE(e);
  ASSERT_FALSE(p->FastFwd(10));
  EXPECT_EQ(p->NextBlock().first->NumberU64(), 10u);
  EXPECT_FALSE(p->Close());
}

TEST_F(StatelessTest, ReplaysToTheEndWithWitnessesFromPlainAndGzipFiles) {
  for (bool gzip : {false, true}) {
    SCOPED_TRACE(gzip);
    TempDir run;
    auto a = Plain().Args(ExportUri(Plain(), gzip), run.path().string());
    testing::Run r = Replay(run.path().string(), a);
    ExpectCleanEnd(r, 31);
    EXPECT_TRUE(Contains(r.out, "Processed 30 blocks\n")) << r.out;
    const std::string timings = Slurp(run.path() / "timings.txt");
    EXPECT_TRUE(timings.starts_with("blockNr,exec,resolve,stateless_exec,calc_root,mod_root\n2,"));
    EXPECT_EQ(Lines(timings), 31u);
    const std::string lastLine = timings.substr(timings.rfind('\n', timings.size() - 2) + 1);
    EXPECT_TRUE(testing::Matches("^" + lastLine, "^31,%d,%d,%d,%d,%d\n")) << lastLine;
    EXPECT_EQ(Lines(Slurp(run.path() / "stateless.csv")), 31u);
  }
}

TEST_F(StatelessTest, ResumedReplayEndsWhereOneRunEnds) {
  // Contracts, with witnesses extracted and re-executed for every block.
  const Chain& c = Contracts();
  TempDir whole;
  auto a = c.Args(ExportUri(c), whole.path().string());
  a.tryPreRoot = true;
  ExpectCleanEnd(Replay(whole.path().string(), a), 41);
  const testing::Buckets want = ReadBuckets(a.statefile, kStateBuckets);
  ASSERT_FALSE(want.at("CST").empty());

  for (bool db : {false, true}) {
    SCOPED_TRACE(db);
    TempDir run;
    auto b = a;
    b.statefile = run.File("state");
    b.statsfile = run.File("stateless.csv");
    if (db) b.blockSourceURI = "db://" + c.Database(run.File("chaindata"));
    testing::Run first = Replay(run.path().string(), b, testing::InterruptAt(17));
    EXPECT_TRUE(Contains(first.out, "interrupted, please wait for cleanup...\nProcessed 16 blocks\n"))
        << first.out;
    ExpectCleanEnd(first, 17);
    b.blockNum = 17;
    testing::Run second = Replay(run.path().string(), b);
    EXPECT_TRUE(Contains(second.out, "Block number: 16\nBlock root hash: " +
                                         fmt::format("{:x}", c.blocks[15]->Root())))
        << second.out;
    EXPECT_TRUE(Contains(second.out, "Verifying snapshot..\n")) << second.out;
    EXPECT_TRUE(Contains(second.out, "Verifying snapshot... OK\n")) << second.out;
    ExpectCleanEnd(second, 41);
    EXPECT_EQ(ReadBuckets(b.statefile, kStateBuckets), want);
    // Resumed at the end: nothing more to do.
    b.blockNum = 41;
    testing::Run third = Replay(run.path().string(), b);
    ExpectCleanEnd(third, 41);
    EXPECT_TRUE(Contains(third.out, "Processed 0 blocks\n"));
  }
}

TEST_F(StatelessTest, FailedBlocksLeaveTheStateOfTheBlockBefore) {
  const Chain& c = Contracts();
  const uint64_t k = 23;
  // The state after block k - 1, as an interrupted run leaves it.
  TempDir ref;
  auto base = c.Args(ExportUri(c), ref.path().string());
  base.writeHistory = true;
  ExpectCleanEnd(Replay(ref.path().string(), base, testing::InterruptAt(k)), k);
  const std::initializer_list<std::string_view> buckets = {
      common::dbutils::CurrentStateBucket, common::dbutils::AccountChangeSetBucket,
      common::dbutils::AccountsHistoryBucket, common::dbutils::StorageChangeSetBucket};
  const testing::Buckets want = ReadBuckets(base.statefile, buckets);

  struct Case {
    const char* name;
    std::function<void(StatelessArgs&, StatelessHooks&, TempDir&)> set;
    std::string line;         // a pattern
    std::string leftBeside;   // a trie dump the failure leaves, if any
  };
  const Case cases[] = {
      // With the witness on, the stateless re-execution finds it first.
      {"wrong state root, re-executed from the witness",
       [&](StatelessArgs& a, StatelessHooks&, TempDir& run) {
         a.blockSourceURI = ExportWithBadRoot(c, k, run.File("bad.rlp"));
       },
       fmt::format("Wrong block hash %h in block {}\nroot from the witness %h, header root %h; "
                   "trie dumps: root_{}.txt, right_{}.txt\n",
                   k, k, k),
       fmt::format("right_{}.txt", k)},
      {"wrong state root, no witness",
       [&](StatelessArgs& a, StatelessHooks&, TempDir& run) {
         a.blockSourceURI = ExportWithBadRoot(c, k, run.File("bad.rlp"));
         a.witnessThreshold = 1000;
       },
       fmt::format("Root hash does not match for block {}, expected ", k), ""},
      {"failing change-set write",
       [&](StatelessArgs&, StatelessHooks& h, TempDir&) {
         h.afterCommitBlock = [&](uint64_t n) {
           return n == k ? Error(common::errors::Errorf("injected")) : Error();
         };
       },
       fmt::format("Writing changesets for block {} failed: injected", k), ""},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    TempDir run;
    auto a = base;
    a.statefile = run.File("state");
    a.statsfile = run.File("stateless.csv");
    StatelessHooks hooks;
    tc.set(a, hooks, run);
    testing::Run r = Replay(run.path().string(), a, hooks);
    EXPECT_EQ(r.result.status, 1) << r.out;
    EXPECT_TRUE(testing::Matches(r.out, tc.line)) << r.out;
    EXPECT_TRUE(Contains(r.out, fmt::format("Next time specify -block {}\n", k))) << r.out;
    EXPECT_TRUE(r.out.ends_with(fmt::format("stoppped at block number: {}\n", k))) << r.out;
    EXPECT_EQ(ReadBuckets(a.statefile, buckets), want);
    if (!tc.leftBeside.empty()) {
      EXPECT_TRUE(fs::exists(run.path() / tc.leftBeside));
    }
  }
}

TEST_F(StatelessTest, StateFileCommittedEveryMinuteAndFinalLinesNameWhatItHolds) {
  // With the final commit failing, as on a full disk or a kill before it,
  // the state file keeps what the last commit inside the loop wrote: every
  // third block when a minute passes every three blocks, nothing past the
  // genesis on the system clock.
  const Chain& c = Plain();
  struct Case {
    std::chrono::seconds step;  // 0: the system clock
    uint64_t end;               // the block before which the run stops
    uint64_t held;
    size_t commits;             // inside the loop
  } cases[] = {
      {std::chrono::seconds(20), 31, 30, 10},
      {std::chrono::seconds(20), 30, 27, 9},
      {std::chrono::seconds(0), 31, 0, 0},
  };
  for (const Case& tc : cases) {
    const uint64_t end = tc.end;
    SCOPED_TRACE(tc.held);
    TempDir run;
    auto a = c.Args(ExportUri(c), run.path().string());
    testing::StepClock clock(tc.step);
    if (tc.step.count() != 0) a.commitClock = &clock;
    std::vector<bool> commits;
    StatelessHooks hooks = testing::InterruptAt(end);
    hooks.beforeCommit = [&](bool final) {
      commits.push_back(final);
      return final ? Error(common::errors::Errorf("injected")) : Error();
    };
    testing::Run r = Replay(run.path().string(), a, hooks);
    EXPECT_EQ(r.result.status, 1) << r.out;
    EXPECT_TRUE(Contains(r.out, fmt::format("Failed to commit batch: injected\nProcessed {} blocks\n"
                                            "Next time specify -block {}\n",
                                            end - 1, tc.held + 1)))
        << r.out;
    EXPECT_TRUE(r.out.ends_with(fmt::format("stoppped at block number: {}\n", tc.held + 1))) << r.out;
    EXPECT_EQ(size_t(std::count(commits.begin(), commits.end(), false)), tc.commits);
    // What it holds is that block's state, and the next run starts there.
    TempDir ref;
    auto b = c.Args(ExportUri(c), ref.path().string());
    // A cancelled context stops the replay before its first block.
    auto [stopped, cancel] = common::WithCancel(common::Background());
    if (tc.held == 0) cancel();
    ExpectCleanEnd(Replay(ref.path().string(), b, testing::InterruptAt(tc.held + 1), stopped),
                   tc.held + 1);
    EXPECT_EQ(ReadBuckets(a.statefile, kStateBuckets), ReadBuckets(b.statefile, kStateBuckets));
    a.commitClock = nullptr;
    testing::Run again = Replay(run.path().string(), a);
    if (tc.held == 0) {
      ExpectCleanEnd(again, 31);
    } else {
      EXPECT_EQ(again.result.fatal,
                fmt::format("the state file {} holds the state after block {}: pass --block {} "
                            "to go on, or remove it to start again",
                            a.statefile, tc.held, tc.held + 1));
      a.blockNum = tc.held + 1;
      ExpectCleanEnd(Replay(run.path().string(), a), 31);
    }
  }
}

TEST_F(StatelessTest, AFailedFlushOfTheStatisticsFileFailsTheRun) {
  const Chain& c = Plain();
  auto a = c.Args(ExportUri(c), Dir());
  a.statsfile = "/dev/full";
  testing::Run r = Replay(Dir(), a, testing::InterruptAt(3));
  EXPECT_EQ(r.result.status, 1) << r.out;
  EXPECT_TRUE(Contains(r.out, "Failed to write /dev/full: ")) << r.out;
  // The state file is fine, and the lines say so.
  EXPECT_TRUE(Contains(r.out, "Next time specify -block 3\n")) << r.out;
}

TEST_F(StatelessTest, AFailedWriteOfTheTimingsFileIsReportedAtTheEnd) {
  // The replay goes on past the failed line, and its end says what failed
  // and where the state file stands.
  const Chain& c = Plain();
  auto a = c.Args(ExportUri(c), Dir());
  fs::create_symlink("/dev/full", tmp_.path() / "timings.txt");
  testing::Run r = Replay(Dir(), a, testing::InterruptAt(3));
  EXPECT_EQ(r.result.status, 1) << r.out;
  EXPECT_TRUE(Contains(r.out, "Failed to write timings.txt: No space left on device\n"
                              "Processed 2 blocks\nNext time specify -block 3\n"))
      << r.out;
  EXPECT_TRUE(r.out.ends_with("stoppped at block number: 3\n")) << r.out;
}

TEST_F(StatelessTest, InterruptsFinishTheBlock) {
  const Chain& c = Plain();
  // A cancelled context before a block is an interrupt too.
  auto [ctx, cancel] = common::WithCancel(common::Background());
  cancel();
  auto a = c.Args(ExportUri(c), Dir());
  testing::Run r = Replay(Dir(), a, {}, ctx);
  ExpectCleanEnd(r, 1);
  EXPECT_TRUE(Contains(r.out, "interrupted, please wait for cleanup...\nProcessed 0 blocks\n"));
  // The same state file goes on from there.
  a.blockNum = 1;
  ExpectCleanEnd(Replay(Dir(), a), 31);
}

TEST_F(StatelessTest, SnapshotsOnlyAtDueBlocks) {
  const Chain& c = Plain();
  auto a = c.Args(ExportUri(c), Dir());
  a.interval = 4;
  a.ignoreOlderThan = 10;
  testing::Run r = Replay(Dir(), a);
  ExpectCleanEnd(r, 31);
  for (uint64_t n = 1; n <= 30; ++n) {
    const bool due = n >= 10 && n % 4 == 0;
    EXPECT_EQ(fs::exists(a.statefile + fmt::format("_{}", n)), due) << n;
    EXPECT_EQ(Contains(r.out, fmt::format("\nSaving snapshot at block {}, hash {:x}\n", n,
                                          c.blocks[n - 1]->Root())),
              due)
        << n;
  }
  // A snapshot holds the state as of its block.
  TempDir ref;
  auto b = c.Args(ExportUri(c), ref.path().string());
  ExpectCleanEnd(Replay(ref.path().string(), b, testing::InterruptAt(13)), 13);
  EXPECT_EQ(ReadBuckets(a.statefile + "_12", kStateBuckets),
            ReadBuckets(b.statefile, kStateBuckets));
  // And the record of that block.
  auto [look, err] = LookAtStateFile(a.statefile + "_12", BirchReadOnlyOpener());
  ASSERT_FALSE(err);
  ASSERT_TRUE(look.head);
  EXPECT_EQ(look.head->number, 12u);
  EXPECT_EQ(look.head->hash, c.blocks[11]->Hash());
}

TEST_F(StatelessTest, ProgressEveryThousandBlocks) {
  // Empty blocks; snapshots at 333, 666 and 999, the last right before the
  // progress line, which then starts without the carriage return. The clock
  // moves 2.5 seconds during the run: the rate is over that time, not over
  // whole seconds, and the line is ended before the next one.
  static Chain* c = new Chain(1001, [](core::testing::BlockGen&) {});
  for (uint64_t interval : {0, 333}) {
    SCOPED_TRACE(interval);
    TempDir run;
    auto a = c->Args("exportfile://" + c->Export(run.File("chain.rlp")), run.path().string());
    a.interval = interval;
    a.ignoreOlderThan = 300;
    common::mclock::ManualClock clock;
    a.clock = &clock;
    StatelessHooks hooks;
    hooks.afterCommitBlock = [&](uint64_t n) {
      if (n == 10) clock.Advance(std::chrono::milliseconds(2500));
      return Error();
    };
    testing::Run r = Replay(run.path().string(), a, hooks);
    ExpectCleanEnd(r, 1002);
    const std::string progress =
        std::string(interval == 0 ? "\r" : "OK\n") +
        "Processed 1000 blocks (399.6 blocks/sec)\nProcessed 1001 blocks\n";
    EXPECT_TRUE(Contains(r.out, progress)) << r.out.substr(r.out.size() - 400);
    EXPECT_TRUE(Contains(r.out, "Summary: 1001 blocks replayed (1 to 1001) in 2.5s\n"
                                "  400.40 blocks/s, 0.00 transactions/s, 0.00 Mgas/s\n"))
        << r.out.substr(r.out.size() - 400);
  }
}

// The summary's figures against what they summarise: the witness sizes of
// the statistics file, the chain's transactions and gas, a clock that moves
// one second per block.
TEST_F(StatelessTest, SummaryMatchesTheStatisticsFileAndTheChain) {
  const Chain& c = Contracts();
  TempDir run;
  auto a = c.Args(ExportUri(c), run.path().string());
  common::mclock::ManualClock clock;
  a.clock = &clock;
  StatelessHooks hooks = testing::InterruptAt(31);
  hooks.afterCommitBlock = [&](uint64_t) {
    clock.Advance(std::chrono::seconds(1));
    return Error();
  };
  testing::Run r = Replay(run.path().string(), a, hooks);
  ExpectCleanEnd(r, 31);

  std::vector<uint64_t> sizes;
  std::istringstream csv(Slurp(run.path() / "stateless.csv"));
  std::string line;
  std::getline(csv, line);  // the header
  while (std::getline(csv, line)) {
    const size_t comma = line.find(',');
    sizes.push_back(std::stoull(line.substr(comma + 1, line.find(',', comma + 1) - comma - 1)));
  }
  ASSERT_EQ(sizes.size(), 30u);
  uint64_t txs = 0, gas = 0;
  for (size_t i = 0; i < 30; ++i) {
    txs += c.blocks[i]->Transactions().size();
    gas += c.blocks[i]->GasUsed();
  }
  ASSERT_GT(txs, 0u);
  const uint64_t total = std::accumulate(sizes.begin(), sizes.end(), uint64_t{0});
  std::sort(sizes.begin(), sizes.end());
  // Nearest rank of 30 values: p50 the 15th, p95 the 29th.
  const std::string want = fmt::format(
      "Stateless client analysis took %*\n"
      "Summary: 30 blocks replayed (1 to 30) in 30s\n"
      "  1.00 blocks/s, {:.2f} transactions/s, {:.2f} Mgas/s\n"
      "  witness bytes: total {}, mean {:.1f}, p50 {}, p95 {}, max {}\n"
      "  statistics file: {}\n  timings file: {}\n  state file: {}\n"
      "stoppped at block number: 31\n",
      static_cast<double>(txs) / 30, static_cast<double>(gas) / 1e6 / 30, total,
      static_cast<double>(total) / 30, sizes[14], sizes[28], sizes[29], a.statsfile,
      (run.path() / "timings.txt").string(), a.statefile);
  EXPECT_TRUE(testing::Matches(r.out, want)) << r.out << "\nwant\n" << want;

  // No witness extracted: the summary says so.
  TempDir none;
  auto b = c.Args(ExportUri(c), none.path().string());
  b.witnessThreshold = 1000;
  testing::Run nr = Replay(none.path().string(), b, testing::InterruptAt(5));
  ExpectCleanEnd(nr, 5);
  EXPECT_TRUE(Contains(nr.out, "Summary: 4 blocks replayed (1 to 4) in ")) << nr.out;
  EXPECT_TRUE(Contains(nr.out, "\n  witness bytes: none extracted\n")) << nr.out;
}

TEST_F(StatelessTest, WitnessDatabaseThenStatelessResolver) {
  const Chain& c = Plain();
  const std::string witnesses = tmp_.File("witnesses");
  size_t rows = 0;
  for (int rerun = 0; rerun < 2; ++rerun) {
    TempDir run;
    auto a = c.Args(ExportUri(c), run.path().string());
    a.witnessDatabasePath = witnesses;
    testing::Run r = Replay(run.path().string(), a);
    ExpectCleanEnd(r, 31);
    EXPECT_TRUE(Contains(r.out, "witnesses will be stored to a db at path: " + witnesses +
                                    "\n\tstats: " + witnesses + ".stats.csv\n"));
    if (rerun == 0) rows = Lines(Slurp(witnesses + ".stats.csv")) - 1;
  }
  ASSERT_GT(rows, 0u);
  // A rerun appends its rows under the one header.
  const std::string stats = Slurp(witnesses + ".stats.csv");
  EXPECT_TRUE(stats.starts_with("blockNum,maxTrieSize,witnessesSize\n")) << stats;
  EXPECT_EQ(std::count(stats.begin(), stats.end(), 'b'), 1) << stats;
  EXPECT_EQ(Lines(stats), 1 + 2 * rows);
  EXPECT_EQ(fs::status(witnesses + ".stats.csv").permissions() & fs::perms::owner_exec,
            fs::perms::none);

  TempDir run;
  auto a = c.Args(ExportUri(c), run.path().string());
  a.witnessDatabasePath = witnesses;
  a.useStatelessResolver = true;
  testing::Run r = Replay(run.path().string(), a);
  ExpectCleanEnd(r, 31);
  EXPECT_TRUE(Contains(r.out, "Will use the stateless resolver with DB: " + witnesses + "\n"));

  a.witnessDatabasePath.clear();
  testing::Run bad = Replay(run.path().string(), a);
  EXPECT_EQ(bad.result.fatal, "to use stateless resolver, set the witness DB path");

  // A witness store that cannot write its statistics stops the replay
  // through its clean-up, not by ending the process.
  TempDir full;
  auto f = c.Args(ExportUri(c), full.path().string());
  f.witnessDatabasePath = full.File("witnesses");
  fs::create_symlink("/dev/full", f.witnessDatabasePath + ".stats.csv");
  testing::Run stopped = Replay(full.path().string(), f);
  EXPECT_EQ(stopped.result.status, 1);
  EXPECT_TRUE(stopped.result.fatal.starts_with("error while writing stats: ")) << stopped.result.fatal;
}

TEST_F(StatelessTest, BadInputEndsWithItsMessage) {
  const Chain& c = Plain();
  {
    // Another genesis in the state file.
    TempDir run;
    auto a = c.Args("exportfile://" + run.File("empty.rlp"), run.path().string());
    std::ofstream(run.File("empty.rlp")).close();
    a.genesis = core::DefaultGenesisBlock();
    ExpectCleanEnd(Replay(run.path().string(), a), 1);
    a.genesis = c.maker->GenesisSpec();
    testing::Run r = Replay(run.path().string(), a);
    EXPECT_TRUE(r.result.fatalByUser);
    EXPECT_TRUE(r.result.fatal.starts_with("database contains incompatible genesis (have "))
        << r.result.fatal;
  }
  {
    // A first block the state file does not lead to: refused before any
    // file is touched, naming the block to go on from.
    TempDir run;
    auto a = c.Args(ExportUri(c), run.path().string());
    ExpectCleanEnd(Replay(run.path().string(), a, testing::InterruptAt(5)), 5);
    const std::string state = Slurp(a.statefile), timings = Slurp(run.path() / "timings.txt");
    for (uint64_t first : {1, 4, 40}) {
      a.blockNum = first;
      a.blockGiven = true;
      testing::Run r = Replay(run.path().string(), a);
      EXPECT_EQ(r.result.fatal,
                fmt::format("the state file {} holds the state after block 4, not after block {}: "
                            "pass --block 5 to go on, or remove it to start again",
                            a.statefile, first - 1));
      EXPECT_TRUE(r.result.fatalByUser);
      EXPECT_FALSE(Contains(r.out, "stoppped")) << r.out;
      EXPECT_EQ(Slurp(a.statefile), state);
      EXPECT_EQ(Slurp(run.path() / "timings.txt"), timings);
    }
    // The state file of another chain at the same height.
    TempDir other;
    auto b = Contracts().Args("exportfile://" + Contracts().Export(other.File("chain.rlp")),
                              other.path().string());
    ExpectCleanEnd(Replay(other.path().string(), b, testing::InterruptAt(5)), 5);
    a.statefile = b.statefile;
    a.blockNum = 5;
    testing::Run r = Replay(run.path().string(), a);
    EXPECT_TRUE(r.result.fatal.starts_with(fmt::format(
        "the state file {} holds the state after block 4 {:x}, but the block source's block 4 is ",
        b.statefile, Contracts().blocks[3]->Hash())))
        << r.result.fatal << "\n" << r.out;
  }
  {
    // A truncated export file: the blocks before the damage stay.
    TempDir run;
    std::string bytes = Slurp(c.Export(run.File("whole.rlp")));
    bytes.resize(bytes.size() - 10);
    std::ofstream(run.File("cut.rlp"), std::ios::binary) << bytes;
    auto a = c.Args("exportfile://" + run.File("cut.rlp"), run.path().string());
    testing::Run r = Replay(run.path().string(), a);
    EXPECT_TRUE(r.result.fatal.starts_with("error fast fwd: ")) << r.result.fatal;
    EXPECT_TRUE(r.out.ends_with("stoppped at block number: 30\n")) << r.out;
    a.blockNum = 30;
    a.blockSourceURI = ExportUri(c);
    ExpectCleanEnd(Replay(run.path().string(), a), 31);
  }
  {
    // A source that is not there.
    TempDir run;
    auto a = c.Args("exportfile://" + run.File("missing.rlp"), run.path().string());
    testing::Run r = Replay(run.path().string(), a);
    EXPECT_EQ(r.result.status, 1);
    EXPECT_TRUE(Contains(r.result.fatal, "missing.rlp")) << r.result.fatal;
  }
}

}  // namespace
}  // namespace state::cmd::state::stateless
