// The verification commands through the state binary, run as a user would
// from an empty folder: what they print, their exit status, and how they end
// on SIGINT and SIGTERM.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "cmd/state/stateless/export_testing.h"
#include "cmd/state/stateless/files_testing.h"
#include "cmd/state/verify/chain_db_testing.h"
#include "common/changeset/storage_encoding.h"
#include "common/dbutils/buckets.h"
#include "common/dbutils/timestamp.h"
#include "common/hexutil/hexutil.h"
#include "core/testing/chain_maker.h"
#include "params/networks.h"

namespace state::cmd::state::verify {
namespace {

namespace fs = std::filesystem;
using cmd::state::testing::Slurp;
using cmd::state::testing::TempDir;
using common::errors::Error;

// A generated chain with its genesis file and chain database in a folder.
struct ChainFiles {
  TempDir dir;
  std::string genesis, chaindata;
  std::unique_ptr<core::testing::ChainMaker> maker;
  core::types::Blocks blocks;

  ChainFiles(size_t n, const core::testing::BlockFunc& gen) {
    auto config = std::make_shared<params::ChainConfig>(params::TestChainConfig());
    maker = std::make_unique<core::testing::ChainMaker>(core::testing::FundedGenesis(config));
    auto [b, err] = maker->Generate(*maker->Genesis(), n, gen);
    if (err) common::errors::Fatalf("generate: {}", err);
    blocks = std::move(b);
    genesis = dir.File("genesis.json");
    std::ofstream(genesis) << maker->GenesisSpec().MarshalJSON();
    chaindata = dir.File("chaindata");
    if (Error werr = testing::WriteInsertedChain(chaindata, maker->GenesisSpec(), blocks)) {
      common::errors::Fatalf("insert: {}", werr);
    }
  }
};

struct Result {
  int status = -1;
  std::string out, err;
};

// The binary started in dir with standard output into dir/.out and standard
// error into errFd (or dir/.err).
pid_t Start(const fs::path& dir, const std::vector<std::string>& args, int errFd = -1) {
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    const int out = open(".out", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = errFd >= 0 ? errFd : open(".err", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out, 1);
    dup2(err, 2);
    std::vector<char*> argv{const_cast<char*>(STATE_BINARY)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(STATE_BINARY, argv.data());
    _exit(127);
  }
  return pid;
}

int Wait(pid_t pid) {
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

Result RunState(const std::vector<std::string>& args) {
  TempDir dir;
  Result r;
  r.status = Wait(Start(dir.path(), args));
  r.out = Slurp(dir.path() / ".out");
  r.err = Slurp(dir.path() / ".err");
  return r;
}

// One chain of eight blocks for the commands' tests.
class CommandTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    testing::StartTool();
    chain_ = new ChainFiles(8, core::testing::RandomWorkload(4));
  }
  static void TearDownTestSuite() { delete chain_; }
  static ChainFiles* chain_;
};
ChainFiles* CommandTest::chain_ = nullptr;
using CheckChangeSetsCommand = CommandTest;
using VerifyExportFileCommand = CommandTest;

TEST_F(CheckChangeSetsCommand, AMatchingChainEndsWithStatusZero) {
  Result r =
      RunState({"checkChangeSets", "--genesis", chain_->genesis, "--chaindata", chain_->chaindata});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("Checked"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("blocks=9 next time specify --block=9 duration="), std::string::npos)
      << r.err;
}

TEST_F(CheckChangeSetsCommand, ADifferenceIsReportedAndEndsWithStatusOne) {
  TempDir dir;
  const std::string db = dir.File("chaindata");
  fs::copy_file(chain_->chaindata, db);
  std::string stored;
  {
    auto [h, err] = ethdb::NewBirchDatabase(db);
    ASSERT_FALSE(err);
    // A storage record of one change no block made.
    auto set = common::changeset::NewStorageChangeSet();
    ASSERT_FALSE(set.Add(std::vector<uint8_t>(72, 0xee), std::vector<uint8_t>{1}));
    auto [record, eerr] = common::changeset::EncodeStorage(set);
    ASSERT_FALSE(eerr);
    stored = common::hexutil::Encode(record);
    ASSERT_FALSE(h->Put(common::dbutils::NameBytes(common::dbutils::StorageChangeSetBucket),
                        common::dbutils::EncodeTimestamp(2), record));
    h->Close();
  }
  Result r = RunState({"checkChangeSets", "--genesis", chain_->genesis, "--chaindata", db});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_TRUE(r.out.starts_with("Unexpected storage changes in block 2\n" + stored + "\nvs\n0x"))
      << r.out;
  // The report is the last thing printed.
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 4) << r.out;
  EXPECT_EQ(r.err.find("next time specify"), std::string::npos) << r.err;
}

TEST_F(CheckChangeSetsCommand, AMissingDatabaseIsOneLine) {
  TempDir dir;
  Result r =
      RunState({"checkChangeSets", "--genesis", chain_->genesis, "--chaindata", dir.File("typo")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "no chain database at \"" + dir.File("typo") + "\": give its path with --chaindata\n");
  EXPECT_FALSE(fs::exists(dir.File("typo")));
}

// Whether the process's main thread waits in a pipe's read or write
// (syscall: the number, 0 for read and 1 for write, and the first argument
// as /proc shows them, for a kernel that names no wait channel).
bool BlockedInPipe(pid_t pid, const std::string& wchan, const std::string& syscall) {
  const fs::path proc = fs::path("/proc") / std::to_string(pid);
  if (Slurp(proc / "wchan").find(wchan) != std::string::npos) return true;
  return Slurp(proc / "syscall").starts_with(syscall);
}
bool BlockedInPipeWrite(pid_t pid) { return BlockedInPipe(pid, "pipe_write", "1 0x2 "); }
bool BlockedInPipeRead(pid_t pid) { return BlockedInPipe(pid, "pipe_read", "0 "); }

// Whether sig still waits, undelivered, for the process as a whole.
bool Pending(pid_t pid, int sig) {
  std::ifstream status(fs::path("/proc") / std::to_string(pid) / "status");
  for (std::string line; std::getline(status, line);) {
    if (!line.starts_with("ShdPnd:")) continue;
    const uint64_t mask = std::stoull(line.substr(7), nullptr, 16);
    return (mask >> (sig - 1)) & 1;
  }
  return false;
}

TEST(CheckChangeSetsSignal, SigintFinishesTheBlockInHand) {
  testing::StartTool();
  // Block 999 logs the progress record for 1000, the first line the run
  // writes on standard error at this verbosity; a full pipe holds the run
  // there, inside block 999, while the signal arrives.
  ChainFiles chain(1001, [](core::testing::BlockGen&) {});
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  fcntl(fds[1], F_SETFL, O_NONBLOCK);
  const std::string fill(4096, 'x');
  while (write(fds[1], fill.data(), fill.size()) > 0) {
  }
  fcntl(fds[1], F_SETFL, 0);
  pid_t pid = Start(chain.dir.path(),
                    {"checkChangeSets", "--genesis", chain.genesis, "--chaindata", chain.chaindata,
                     "--block", "990", "--verbosity", "1", "--vmodule", "check_change_sets.cpp=3"},
                    fds[1]);
  close(fds[1]);
  using namespace std::chrono;
  const auto deadline = steady_clock::now() + seconds(60);
  while (!BlockedInPipeWrite(pid) && steady_clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(5));
  }
  ASSERT_TRUE(BlockedInPipeWrite(pid));
  kill(pid, SIGINT);
  while (Pending(pid, SIGINT) && steady_clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(5));
  }
  // The dispatcher took the signal; give it the moment to hand it over.
  std::this_thread::sleep_for(milliseconds(200));
  std::string err;
  char buf[65536];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) err.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  EXPECT_EQ(Wait(pid), 0);
  err = err.substr(err.find_first_not_of('x'));
  EXPECT_EQ(Slurp(chain.dir.path() / ".out"), "interrupted, please wait for cleanup...\n");
  EXPECT_NE(err.find("Checked"), std::string::npos) << err;
  EXPECT_NE(err.find("blocks=1000 next time specify --block=1000 duration="), std::string::npos)
      << err;
}

TEST_F(VerifyExportFileCommand, MatchAndDifferenceEndWithStatusZeroAndOne) {
  TempDir dir;
  const std::string good = dir.File("chain.rlp.gz"), bad = dir.File("bad.rlp");
  ASSERT_FALSE(chain_->maker->WriteExport(good, chain_->blocks.back()->Hash(), true));
  // Block 2 with other extra data: same number, another hash.
  auto [other, err] = chain_->maker->Generate(*chain_->blocks[0], 1,
                                              [](core::testing::BlockGen& b) { b.SetExtra({7}); });
  ASSERT_FALSE(err);
  ASSERT_FALSE(chain_->maker->WriteExport(bad, other[0]->Hash(), false));
  std::string verified = "checking blocks...\n";
  for (uint64_t n = 0; n <= 8; ++n) verified += fmt::format("\rVerified: blocks={:8d}", n);
  struct Case {
    std::string file;
    int status;
    std::string out;
  } cases[] = {
      {good, 0, verified + "\nExport file verified OK\n"},
      {bad, 1,
       fmt::format("checking blocks...\n\rVerified: blocks=       0\rVerified: blocks=       1"
                   "hashes mismatch:\n\t<    export={:x}\n\t> chaindata={:x}\n\n",
                   other[0]->Hash(), chain_->blocks[1]->Hash())},
  };
  for (const Case& c : cases) {
    Result r = RunState({"verifyExportFile", "--chaindata", chain_->chaindata, "-f", c.file});
    EXPECT_EQ(r.status, c.status) << c.file << ": " << r.out << r.err;
    EXPECT_EQ(r.out, c.out) << c.file;
  }
}

TEST_F(VerifyExportFileCommand, SignalsEndTheCheckAtOnceWithTheirStatus) {
  // The genesis and block 1, as the export file starts.
  const std::vector<uint8_t> start =
      stateless::testing::EncodeBlocks({chain_->maker->Genesis(), chain_->blocks[0]});
  for (int sig : {SIGINT, SIGTERM}) {
    TempDir dir;
    // The blocks arrive through a pipe, so the check waits for more while
    // the signal comes.
    const std::string fifo = dir.File("blocks");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    pid_t pid =
        Start(dir.path(), {"verifyExportFile", "--chaindata", chain_->chaindata, "-f", fifo});
    const int w = open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(w, 0);
    ASSERT_EQ(write(w, start.data(), start.size()), static_cast<ssize_t>(start.size()));
    using namespace std::chrono;
    const auto deadline = steady_clock::now() + seconds(60);
    // Blocked reading the pipe after "checking blocks...": the watcher runs.
    auto waiting = [&] {
      return Slurp(dir.path() / ".out").starts_with("checking blocks...\n") &&
             BlockedInPipeRead(pid);
    };
    while (!waiting() && steady_clock::now() < deadline)
      std::this_thread::sleep_for(milliseconds(5));
    ASSERT_TRUE(waiting());
    kill(pid, sig);
    EXPECT_EQ(Wait(pid), 128 + sig) << sig;
    close(w);
    EXPECT_EQ(Slurp(dir.path() / ".out"),
              "checking blocks...\n\rVerified: blocks=       0\rVerified: blocks=       1"
              "\r\n- Ctrl+C pressed in Terminal, shutting down...\n")
        << sig;
  }
}

}  // namespace
}  // namespace state::cmd::state::verify
