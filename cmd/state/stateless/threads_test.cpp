// The replay with threads against the replay in one thread: whatever the
// number of workers, the same lines, statistics, timings rows, state file
// and trie dumps, on chains that run to the end, fail in the middle (a wrong
// root, a failing run on the witness state, a failing commit, a source that
// breaks off) or are interrupted, also while the next block has been
// executed ahead and around the commits that evict from the trie.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cmd/state/sample/sample.h"
#include "cmd/state/startup_testing.h"
#include "cmd/state/stateless/replay_testing.h"
#include "cmd/state/stateless/stateless.h"
#include "common/dbutils/buckets.h"
#include "core/tx_cacher.h"

namespace state::cmd::state::stateless {
namespace {

namespace fs = std::filesystem;
using cmd::state::testing::Slurp;
using cmd::state::testing::TempDir;
using testing::Chain;

// What a run leaves that must not depend on the threads.
struct Outcome {
  int status = 0;
  std::string out;
  std::string stats;
  std::vector<std::string> timingBlocks;
  testing::Buckets state;
  std::map<std::string, std::string> dumps;
};

// The output without the one line that tells the time taken, and with the
// run's own folder (in the snapshots' names) as "<run>".
std::string Untimed(const std::string& out, const std::string& run) {
  std::istringstream in(out);
  std::string kept;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("Stateless client analysis took ")) continue;
    for (size_t at; (at = line.find(run)) != std::string::npos;) line.replace(at, run.size(), "<run>");
    kept += line + "\n";
  }
  return kept;
}

struct Case {
  const char* name;
  const Chain* chain;
  // The source, written once into the given folder (the path shows in the
  // output).
  std::function<std::string(const TempDir&)> source;
  std::function<void(StatelessArgs&, StatelessHooks&)> set;
  int status;
  // The failing block leaves trie dumps.
  bool dumped = false;
};

std::string Export(const Chain& c, const TempDir& dir) {
  return "exportfile://" + c.Export(dir.File(fmt::format("chain{}.rlp", c.blocks.size())));
}

Outcome Replay(const Case& c, const std::string& uri, uint32_t threads) {
  TempDir run;
  StatelessArgs a = c.chain->Args(uri, run.path().string());
  a.writeHistory = true;
  a.tryPreRoot = true;
  a.report = false;
  a.threads = threads;
  StatelessHooks hooks;
  if (c.set) c.set(a, hooks);
  testing::Run r = testing::Replay(run.path().string(), a, hooks);
  Outcome o;
  o.status = r.result.status;
  o.out = Untimed(r.out, run.path().string());
  o.stats = Slurp(a.statsfile);
  std::istringstream timings(Slurp(run.path() / "timings.txt"));
  for (std::string line; std::getline(timings, line);) {
    o.timingBlocks.push_back(line.substr(0, line.find(',')));
  }
  o.state = testing::ReadBuckets(
      a.statefile, {common::dbutils::CurrentStateBucket, common::dbutils::CodeBucket,
                    common::dbutils::ContractCodeBucket, common::dbutils::AccountChangeSetBucket,
                    common::dbutils::StorageChangeSetBucket, common::dbutils::AccountsHistoryBucket,
                    common::dbutils::StorageHistoryBucket, common::dbutils::IntermediateTrieHashBucket,
                    common::dbutils::PreimagePrefix});
  for (const auto& e : fs::directory_iterator(run.path())) {
    const std::string name = e.path().filename().string();
    if (name.starts_with("right_") || name.starts_with("root_")) o.dumps[name] = Slurp(e.path());
  }
  return o;
}

class ReplayThreads : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { cmd::state::testing::StartTool(); }
  // Contract creations, calls that set and clear slots, transfers, uncles.
  static const Chain& Contracts() {
    static Chain* c = new Chain(30, core::testing::RandomWorkload(9, true));
    return *c;
  }
  static const Chain& Sample() {
    static Chain* c = [] {
      sample::Sample s = sample::MakeSample();
      return new Chain(std::move(s.maker), std::move(s.blocks));
    }();
    return *c;
  }
};

// Fails block n's run on the witness state.
Error FailRunAt(uint64_t at, uint64_t n) {
  return n == at ? Error(common::errors::Errorf("injected")) : Error();
}

// A snapshot, and so a commit that evicts, every 4 blocks, into a trie
// small enough that eviction drops nodes the next blocks read.
void Evicting(StatelessArgs& a) {
  a.interval = 4;
  a.triesize = 4096;
}

TEST_F(ReplayThreads, SameOutcomeWhateverTheWorkers) {
  constexpr uint64_t k = 17;
  auto plain = [](const Chain& chain) {
    return [&chain](const TempDir& dir) { return Export(chain, dir); };
  };
  const Case cases[] = {
      {"to the end", &Contracts(), plain(Contracts()), nullptr, 0},
      {"the sample", &Sample(), plain(Sample()), nullptr, 0},
      {"a wrong root in the middle", &Contracts(),
       [](const TempDir& dir) { return testing::ExportWithBadRoot(Contracts(), k, dir.File("bad.rlp")); },
       nullptr, 1, true},
      {"a run on the witness state that fails in the middle", &Contracts(), plain(Contracts()),
       [](StatelessArgs&, StatelessHooks& h) { h.afterWitnessRun = [](uint64_t n) { return FailRunAt(k, n); }; },
       1, true},
      // The root of block k is wrong as well: the failed run is what one
      // thread reports, as it asks for the run before it compares the root.
      {"a failing run on a block with a wrong root", &Contracts(),
       [](const TempDir& dir) { return testing::ExportWithBadRoot(Contracts(), k, dir.File("bad.rlp")); },
       [](StatelessArgs&, StatelessHooks& h) { h.afterWitnessRun = [](uint64_t n) { return FailRunAt(k, n); }; },
       1, true},
      {"a failing commit in the middle", &Contracts(), plain(Contracts()),
       [](StatelessArgs&, StatelessHooks& h) {
         h.afterCommitBlock = [](uint64_t n) { return FailRunAt(k, n); };
       },
       1},
      {"evicting commits to the end", &Contracts(), plain(Contracts()),
       [](StatelessArgs& a, StatelessHooks&) { Evicting(a); }, 0},
      // Right after a commit and the block before one.
      {"evicting commits and a failing run after one", &Contracts(), plain(Contracts()),
       [](StatelessArgs& a, StatelessHooks& h) {
         Evicting(a);
         h.afterWitnessRun = [](uint64_t n) { return FailRunAt(k, n); };
       },
       1, true},
      {"evicting commits and a failing run before one", &Contracts(), plain(Contracts()),
       [](StatelessArgs& a, StatelessHooks& h) {
         Evicting(a);
         h.afterWitnessRun = [](uint64_t n) { return FailRunAt(k + 2, n); };
       },
       1, true},
      // Block k - 1, executed ahead when the interrupt comes, creates
      // contracts: their preimages were written, and must not be kept.
      {"an interrupt", &Contracts(), plain(Contracts()),
       [](StatelessArgs&, StatelessHooks& h) { h = testing::InterruptAt(k - 1); }, 0},
      {"an interrupt after an evicting commit", &Contracts(), plain(Contracts()),
       [](StatelessArgs& a, StatelessHooks& h) {
         Evicting(a);
         h = testing::InterruptAt(k + 1);
       },
       0},
      // The block after k cannot be read while k is verified: k is
      // reported first.
      {"a source that breaks off inside a block", &Contracts(),
       [](const TempDir& dir) {
         const std::string uri = Export(Contracts(), dir);
         const fs::path file = uri.substr(std::string("exportfile://").size());
         fs::resize_file(file, fs::file_size(file) * (k + 1) / Contracts().blocks.size());
         return uri;
       },
       nullptr, 1},
  };
  TempDir files;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string uri = c.source(files);
    const Outcome want = Replay(c, uri, 0);
    ASSERT_EQ(want.status, c.status) << want.out;
    ASSERT_EQ(!want.dumps.empty(), c.dumped) << want.out;
    for (uint32_t threads : {1u, 3u, 8u}) {
      SCOPED_TRACE(threads);
      const Outcome got = Replay(c, uri, threads);
      EXPECT_EQ(got.status, want.status);
      EXPECT_EQ(got.out, want.out);
      EXPECT_EQ(got.stats, want.stats);
      EXPECT_EQ(got.timingBlocks, want.timingBlocks);
      EXPECT_EQ(got.state, want.state);
      EXPECT_EQ(got.dumps, want.dumps);
    }
  }
}

// With threads, the senders of the blocks read ahead are recovered before
// execution needs them; in one thread execution recovers every one itself.
TEST_F(ReplayThreads, SendersRecoveredAhead) {
  const Case c{"to the end", &Contracts(), nullptr, nullptr, 0};
  TempDir files;
  const std::string uri = Export(Contracts(), files);
  size_t txs = 0;
  for (const auto& b : Contracts().blocks) txs += b->Transactions().size();
  uint64_t before = core::SenderCacheMisses();
  ASSERT_EQ(Replay(c, uri, 0).status, 0);
  EXPECT_EQ(core::SenderCacheMisses() - before, txs);
  before = core::SenderCacheMisses();
  ASSERT_EQ(Replay(c, uri, 3).status, 0);
  // Which ones the workers reach first is theirs to decide: the bound is
  // loose, the count is in the benchmark.
  EXPECT_LT(core::SenderCacheMisses() - before, txs);
}

}  // namespace
}  // namespace state::cmd::state::stateless
