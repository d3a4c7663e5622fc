// The import through the state binary when it does not get to finish: a
// signal ends it with 128 + the signal's number after it has committed what
// went in, and a kill at any moment leaves a chain database that the next
// run goes on from.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <random>
#include <thread>

#include "cmd/state/stateless/replay_testing.h"
#include "cmd/state/verify/chain_db_testing.h"
#include "cmd/state/verify/check_change_sets.h"
#include "core/rawdb/accessors_chain.h"

namespace state::cmd::state::chaindb {
namespace {

using cmd::state::testing::Slurp;
using cmd::state::testing::TempDir;

// A chain of full blocks with its export and genesis files.
struct Files {
  TempDir dir;
  stateless::testing::Chain chain{32, core::testing::FullBlocks(13)};
  std::vector<std::string> args;
  Files() {
    chain.Export(dir.File("chain.rlp"));
    std::ofstream(dir.File("genesis.json")) << chain.maker->GenesisSpec().MarshalJSON();
    args = {"import", "--chaindata", "chaindata", "--blockSource", "exportfile://" + dir.File("chain.rlp"),
            "--genesis", dir.File("genesis.json")};
  }
};

class ImportCommandTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { verify::testing::StartTool(); }
  static Files& F() {
    static Files* f = new Files();
    return *f;
  }
  // The head of the chain database in the run's folder, after checking that
  // every block up to it is the chain's.
  uint64_t Held() {
    auto [db, err] = stateless::BirchReadOnlyOpener()(run_.File("chaindata"));
    EXPECT_FALSE(err) << err.Message();
    if (err) return 0;
    const uint64_t n =
        core::rawdb::ReadHeaderNumber(*db, core::rawdb::ReadHeadBlockHash(*db)).value_or(0);
    for (uint64_t i = 1; i <= n; ++i) {
      EXPECT_EQ(core::rawdb::ReadCanonicalHash(*db, i), F().chain.blocks[i - 1]->Hash()) << i;
    }
    db->Close();
    return n;
  }
  void ExpectCompleteAndChecked() {
    const testing::ProcessResult r = testing::Run(STATE_BINARY, run_.path(), F().args);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("; chain database chaindata holds blocks 0 to 32, "), std::string::npos) << r.out;
    EXPECT_EQ(Held(), 32u);
    std::ostringstream out;
    EXPECT_FALSE(verify::CheckChangeSets(F().chain.maker->Config(), 1, run_.File("chaindata"), "", false,
                                         stateless::BirchReadOnlyOpener(), out,
                                         std::make_shared<internal::debug::SignalQueue>()));
  }
  TempDir run_;
};

TEST_F(ImportCommandTest, ASignalEndsItWithItsStatusAndWhatWentInStays) {
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    std::filesystem::remove(run_.File("chaindata"));
    testing::Process p = testing::Start(STATE_BINARY, run_.path(), F().args);
    // The signal as soon as the run has started.
    for (int i = 0; i < 20000 && Slurp(p.io->File("out")).empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    ASSERT_EQ(::kill(p.pid, sig), 0);
    const testing::ProcessResult r = testing::Wait(p);
    EXPECT_EQ(r.status, 128 + sig) << r.out << r.err;
    const bool before = r.out.ends_with("\ninterrupted: nothing was written\n");
    const bool during = r.out.find("\ninterrupted: the blocks imported so far are committed\nImported ") !=
                        std::string::npos;
    EXPECT_TRUE(before || during) << r.out;
    if (during) Held();
    ExpectCompleteAndChecked();
  }
}

TEST_F(ImportCommandTest, KilledAtRandomMomentsGoesOnFromWhatItCommitted) {
  const uint64_t seed = std::random_device()();
  std::cout << "seed " << seed << "\n";
  std::mt19937_64 rng(seed);
  uint64_t last = 0;
  for (int i = 0; i < 4; ++i) {
    testing::Process p = testing::Start(STATE_BINARY, run_.path(), F().args);
    std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 400));
    ::kill(p.pid, SIGKILL);
    testing::Wait(p);
    if (!std::filesystem::exists(run_.File("chaindata"))) continue;
    // What a killed run leaves opens, holds the chain's blocks and never
    // goes back.
    const uint64_t held = Held();
    EXPECT_GE(held, last);
    last = held;
  }
  ExpectCompleteAndChecked();
}

}  // namespace
}  // namespace state::cmd::state::chaindb
