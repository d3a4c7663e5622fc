// The stateless replay of the sample chain through the state binary, run as
// a new user would in an empty folder: to its end, resumed, over a damaged
// copy, and interrupted by SIGINT.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "cmd/state/sample/sample.h"
#include "cmd/state/startup.h"
#include "cmd/state/stateless/files_testing.h"
#include "rlp/encode.h"

namespace state::cmd::state::sample {
namespace {

namespace fs = std::filesystem;
using testing::Slurp;
using testing::TempDir;

const std::string kRepo = STATE_SOURCE_DIR;
const std::string kGenesis = kRepo + "/cmd/state/sample/genesis.json";
const std::string kExport = kRepo + "/cmd/state/sample/export.rlp.gz";

// The state binary started in dir with standard output into dir/.out.
pid_t Start(const fs::path& dir, std::vector<std::string> args) {
  args.insert(args.begin(), {STATE_BINARY, "stateless"});
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    if (!freopen((dir / ".out").c_str(), "w", stdout) || !freopen("/dev/null", "w", stderr)) {
      _exit(126);
    }
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(STATE_BINARY, argv.data());
    _exit(127);
  }
  return pid;
}

struct Result {
  int status = -1;
  std::string out;
};

Result Wait(pid_t pid, const fs::path& dir) {
  int st = 0;
  waitpid(pid, &st, 0);
  return {WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st), Slurp(dir / ".out")};
}

Result RunState(const fs::path& dir, std::vector<std::string> args) {
  return Wait(Start(dir, std::move(args)), dir);
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class SampleReplayTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static char arg0[] = "replay_test";
    static char* argv[] = {arg0, nullptr};
    Startup(1, argv);
  }
  // The sample's blocks, genesis first, each as its RLP.
  static const std::vector<std::vector<uint8_t>>& Blocks() {
    static auto* blocks = [] {
      Sample s = MakeSample();
      auto* out = new std::vector<std::vector<uint8_t>>();
      out->push_back(rlp::EncodeToBytes(*s.maker->Genesis()).first);
      for (const auto& b : s.blocks) out->push_back(rlp::EncodeToBytes(*b).first);
      return out;
    }();
    return *blocks;
  }
  TempDir tmp_;
};

TEST_F(SampleReplayTest, ReplaysToTheEndAndResumesThere) {
  // The new user's plain run: every block executed, its witness extracted
  // and re-executed, both roots checked, the state file committed.
  const std::vector<std::string> base = {"--blockSource", "exportfile://" + kExport, "--genesis",
                                         kGenesis};
  Result r = RunState(tmp_.path(), base);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(r.out.starts_with("Source of blocks: export file @ " + kExport + "\n")) << r.out;
  EXPECT_TRUE(Contains(r.out, "Processed 300 blocks\nNext time specify -block 301\n")) << r.out;
  EXPECT_TRUE(r.out.ends_with("stoppped at block number: 301\n")) << r.out;
  EXPECT_TRUE(fs::exists(tmp_.path() / "state"));
  // One witness row per block, under the header.
  const std::string stats = Slurp(tmp_.path() / "stateless.csv");
  EXPECT_EQ(std::count(stats.begin(), stats.end(), '\n'), 301) << stats.substr(0, 400);

  auto again = base;
  again.insert(again.end(), {"--block", "301"});
  r = RunState(tmp_.path(), again);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(Contains(r.out, "Block number: 300\n")) << r.out;
  EXPECT_TRUE(Contains(r.out, "Verifying snapshot... OK\n")) << r.out;
  EXPECT_TRUE(Contains(r.out, "Processed 0 blocks\nNext time specify -block 301\n")) << r.out;
}

TEST_F(SampleReplayTest, AlteredStateRootFailsItsBlock) {
  // The sample with block 120's state root changed.
  Sample s = MakeSample();
  std::ofstream f(tmp_.File("bad.rlp"), std::ios::binary);
  std::string alteredHash;
  auto put = [&](const core::types::Block& b) {
    auto bytes = rlp::EncodeToBytes(b).first;
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  };
  put(*s.maker->Genesis());
  for (const auto& b : s.blocks) {
    if (b->NumberU64() != 120) {
      put(*b);
      continue;
    }
    core::types::Header h = b->Header();
    h.Root.data()[31] ^= 0xff;
    auto altered = b->WithSeal(h);
    alteredHash = fmt::format("{:x}", altered->Hash());
    put(*altered);
  }
  f.close();
  struct Case {
    std::vector<std::string> extra;
    std::string line;  // the re-execution from the witness finds it first
  } cases[] = {
      {{}, "Wrong block hash " + alteredHash + " in block 120\n"},
      {{"--witnessInterval", "1000000"}, "Root hash does not match for block 120, expected "},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.line);
    TempDir run;
    std::vector<std::string> args = {"--blockSource", "exportfile://" + tmp_.File("bad.rlp"),
                                     "--genesis", kGenesis};
    args.insert(args.end(), tc.extra.begin(), tc.extra.end());
    Result r = RunState(run.path(), args);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(Contains(r.out, tc.line)) << r.out;
    EXPECT_TRUE(Contains(r.out, "Next time specify -block 120\n")) << r.out;
    EXPECT_TRUE(r.out.ends_with("stoppped at block number: 120\n")) << r.out;
  }
}

TEST_F(SampleReplayTest, AnotherGenesisInTheStateFileIsRefused) {
  // A state file set up with the main network's genesis.
  std::ofstream(tmp_.File("empty.rlp")).close();
  const std::string source = "exportfile://" + tmp_.File("empty.rlp");
  Result r = RunState(tmp_.path(), {"--blockSource", source});
  ASSERT_EQ(r.status, 0) << r.out;
  r = RunState(tmp_.path(), {"--blockSource", source, "--genesis", kGenesis});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_TRUE(Contains(r.out, "\nFatal: database contains incompatible genesis (have ")) << r.out;
}

TEST_F(SampleReplayTest, SigintFinishesTheBlockInHand) {
  // The blocks arrive through a pipe, so the replay waits for the next one
  // while the signal comes.
  const fs::path fifo = tmp_.path() / "blocks";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  pid_t pid = Start(tmp_.path(), {"--blockSource", "exportfile://" + fifo.string(), "--genesis",
                                  kGenesis});
  const int w = open(fifo.c_str(), O_WRONLY);
  ASSERT_GE(w, 0);
  // The replay may be gone when the last block is written.
  signal(SIGPIPE, SIG_IGN);
  auto send = [&](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) (void)!write(w, Blocks()[i].data(), Blocks()[i].size());
  };
  send(0, 4);  // the genesis and blocks 1 to 3
  // Block 3's timings line is the last one before the replay waits again.
  for (int i = 0; i < 2000 && Slurp(tmp_.path() / "timings.txt").find("\n4,") == std::string::npos;
       ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_NE(Slurp(tmp_.path() / "timings.txt").find("\n4,"), std::string::npos);
  kill(pid, SIGINT);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  send(4, 5);
  close(w);
  Result r = Wait(pid, tmp_.path());
  EXPECT_EQ(r.status, 0) << r.out;
  // Either the block in hand finished first, or the cancelled context
  // stopped the replay before it.
  EXPECT_TRUE(Contains(r.out, "interrupted, please wait for cleanup...\nProcessed ")) << r.out;
  EXPECT_TRUE(r.out.ends_with("stoppped at block number: 5\n") ||
              r.out.ends_with("stoppped at block number: 4\n"))
      << r.out;
}

}  // namespace
}  // namespace state::cmd::state::sample
