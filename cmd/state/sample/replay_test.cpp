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

#include <sys/mount.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cmd/state/sample/sample_testing.h"
#include "cmd/state/startup.h"
#include "cmd/state/stateless/files_testing.h"
#include "rlp/encode.h"

namespace state::cmd::state::sample {
namespace {

namespace fs = std::filesystem;
using testing::Slurp;
using testing::TempDir;

const std::string& kGenesis = kSampleGenesis;
const std::string& kExport = kSampleExport;

struct Result {
  int status = -1;
  std::string out;
};

// The state binary's stateless command in dir.
testing::Process StartReplay(const fs::path& dir, std::vector<std::string> args,
                       const std::string& binary = STATE_BINARY) {
  args.insert(args.begin(), "stateless");
  return testing::Start(binary, dir, args);
}

Result Finish(const testing::Process& p) {
  testing::ProcessResult r = testing::Wait(p);
  return {r.status, r.out};
}

Result RunState(const fs::path& dir, std::vector<std::string> args) {
  return Finish(StartReplay(dir, std::move(args)));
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
  static const std::vector<std::vector<uint8_t>>& Blocks() { return SampleBlocks(); }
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

  // The same command again: refused before anything is touched.
  const std::string state = Slurp(tmp_.path() / "state");
  const std::string timings = Slurp(tmp_.path() / "timings.txt");
  r = RunState(tmp_.path(), base);
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_TRUE(r.out.ends_with("\nFatal: the state file state holds the state after block 300: pass "
                              "--block 301 to go on, or remove it to start again\n"))
      << r.out;
  EXPECT_EQ(Slurp(tmp_.path() / "state"), state);
  EXPECT_EQ(Slurp(tmp_.path() / "timings.txt"), timings);
  EXPECT_EQ(Slurp(tmp_.path() / "stateless.csv"), stats);

  // The hint as printed, pasted: the run ends at once.
  auto again = base;
  again.insert(again.end(), {"-block", "301"});
  r = RunState(tmp_.path(), again);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(Contains(r.out, "Block number: 300\n")) << r.out;
  EXPECT_TRUE(Contains(r.out, "Verifying snapshot... OK\n")) << r.out;
  EXPECT_TRUE(Contains(r.out, "Processed 0 blocks\nNext time specify -block 301\n")) << r.out;
}

TEST_F(SampleReplayTest, AlteredStateRootFailsItsBlock) {
  // The sample with block 120's state root changed.
  const Sample& s = TheSample();
  std::ofstream f(tmp_.File("bad.rlp"), std::ios::binary);
  std::string alteredHash, alteredRoot;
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
    alteredRoot = fmt::format("{:x}", h.Root);
    auto altered = b->WithSeal(h);
    alteredHash = fmt::format("{:x}", altered->Hash());
    put(*altered);
  }
  f.close();
  struct Case {
    std::vector<std::string> extra;
    std::string line;  // the re-execution from the witness finds it first
  } cases[] = {
      {{}, "Wrong block hash " + alteredHash + " in block 120\nroot from the witness "},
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
    if (tc.extra.empty()) {
      // The roots and the dumps the check and the replay wrote.
      EXPECT_TRUE(Contains(r.out, ", header root " + alteredRoot +
                                      "; trie dumps: root_120.txt, right_120.txt\n"))
          << r.out;
      EXPECT_TRUE(fs::exists(run.path() / "root_120.txt"));
      EXPECT_TRUE(fs::exists(run.path() / "right_120.txt"));
    }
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
  const testing::Process pid = StartReplay(tmp_.path(), {"--blockSource", "exportfile://" + fifo.string(),
                                                   "--genesis", kGenesis});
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
  kill(pid.pid, SIGINT);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  send(4, 5);
  close(w);
  Result r = Finish(pid);
  EXPECT_EQ(r.status, 0) << r.out;
  // Either the block in hand finished first, or the cancelled context
  // stopped the replay before it.
  EXPECT_TRUE(Contains(r.out, "interrupted, please wait for cleanup...\nProcessed ")) << r.out;
  EXPECT_TRUE(r.out.ends_with("stoppped at block number: 5\n") ||
              r.out.ends_with("stoppped at block number: 4\n"))
      << r.out;
}

// The number after text in out (the first occurrence), if any.
std::optional<uint64_t> NumberAfter(const std::string& out, const std::string& text) {
  const size_t at = out.find(text);
  if (at == std::string::npos) return std::nullopt;
  return std::stoull(out.substr(at + text.size()));
}

// The block whose state the state file in dir holds, as the tool tells a
// run that asks for a block far past it.
std::optional<uint64_t> Held(const fs::path& dir) {
  Result r = RunState(dir, {"--blockSource", "exportfile://" + kExport, "--genesis", kGenesis,
                            "--block", "1000000"});
  return NumberAfter(r.out, "Fatal: the state file state holds the state after block ");
}

// The last block whose timings line a replay in dir wrote.
std::optional<uint64_t> LastTimed(const fs::path& dir) {
  const std::string t = Slurp(dir / "timings.txt");
  const size_t last = t.size() < 2 ? std::string::npos : t.rfind('\n', t.size() - 2);
  if (last == std::string::npos) return std::nullopt;
  return std::stoull(t.substr(last + 1)) - 1;
}

TEST_F(SampleReplayTest, KilledAtRandomMomentsResumesWhereTheToolSays) {
  // The tool's copy whose commit clock moves 20 s per reading: a commit
  // every third block, so a kill loses at most the two blocks before it.
  const std::vector<std::string> base = {"--blockSource", "exportfile://" + kExport, "--genesis",
                                         kGenesis};
  TempDir probe;
  const auto began = std::chrono::steady_clock::now();
  ASSERT_EQ(Finish(StartReplay(probe.path(), base, STEPPING_STATE)).status, 0);
  const auto whole = std::chrono::steady_clock::now() - began;

  const uint64_t seed = std::random_device{}();
  std::cout << "kill seed " << seed << "\n";
  std::mt19937_64 rng(seed);
  std::optional<uint64_t> next;
  bool finished = false;
  for (int round = 0; round < 8 && !finished; ++round) {
    SCOPED_TRACE(round);
    std::vector<std::string> args = base;
    if (next) args.insert(args.end(), {"--block", std::to_string(*next)});
    const testing::Process p = StartReplay(tmp_.path(), args, STEPPING_STATE);
    std::this_thread::sleep_for(std::uniform_int_distribution<int64_t>(0, whole.count())(rng) *
                                std::chrono::steady_clock::duration(1));
    kill(p.pid, SIGKILL);
    const Result r = Finish(p);
    if (r.status == 0) {
      finished = true;
      break;
    }
    ASSERT_EQ(r.status, 128 + SIGKILL) << r.out;
    const std::optional<uint64_t> done = LastTimed(tmp_.path());
    // The next plain start names the block the file holds, or starts over
    // when the kill came before the first commit.
    const std::optional<uint64_t> held = Held(tmp_.path());
    std::cout << "round " << round << ": " << (done ? std::to_string(*done) : "no") << " blocks done, "
              << (held ? std::to_string(*held) : "nothing") << " held\n";
    if (!held) {
      // Only a first run, killed before its first commit, leaves nothing.
      EXPECT_FALSE(next);
      EXPECT_FALSE(done && *done >= 3) << "block 3's commit was due before the kill";
      continue;
    }
    if (done) {
      // The kill may fall between a block's commit and its timings line.
      EXPECT_LE(*held, *done + 1);
      EXPECT_LE(*done, *held + 2) << "more than the blocks since the last commit were lost";
    }
    next = *held + 1;
  }
  if (!finished) {
    std::vector<std::string> args = base;
    if (next) args.insert(args.end(), {"--block", std::to_string(*next)});
    const Result r = RunState(tmp_.path(), args);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(Contains(r.out, "Next time specify -block 301\n")) << r.out;
  }
  // The state file holds block 300's state: its tries hash to that root.
  Result r = RunState(tmp_.path(), {"--blockSource", "exportfile://" + kExport, "--genesis",
                                    kGenesis, "--block", "301"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(Contains(r.out, "Verifying snapshot... OK\n")) << r.out;
}

// A small tmpfs mounted on a folder of its own, unmounted when done; empty
// when the machine does not let this process mount.
class Tmpfs {
 public:
  explicit Tmpfs(size_t bytes) {
    const std::string opts = "size=" + std::to_string(bytes);
    mounted_ = mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, opts.c_str()) == 0;
  }
  ~Tmpfs() {
    if (mounted_) umount(dir_.path().c_str());
  }
  bool mounted() const { return mounted_; }
  const fs::path& path() const { return dir_.path(); }

 private:
  TempDir dir_;
  bool mounted_ = false;
};

TEST_F(SampleReplayTest, AFullDiskFailsTheRunAndItsLastLinesNameWhatTheStateFileHolds) {
  if (!Tmpfs(1 << 20).mounted()) GTEST_SKIP() << "this machine does not let the test mount a tmpfs";
  bool finalCommitFailed = false;
  for (size_t kib : {64, 128, 192, 256, 320, 512}) {
    SCOPED_TRACE(kib);
    Tmpfs disk(kib * 1024);
    ASSERT_TRUE(disk.mounted());
    Result r = RunState(disk.path(), {"--blockSource", "exportfile://" + kExport, "--genesis", kGenesis});
    // Whatever failed, the lines name the block the state file holds.
    const std::optional<uint64_t> stopped = NumberAfter(r.out, "stoppped at block number: ");
    ASSERT_TRUE(stopped) << r.out;
    const std::optional<uint64_t> held = Held(disk.path());
    ASSERT_TRUE(held) << r.out;
    EXPECT_EQ(*stopped, *held + 1) << r.out;
    if (std::optional<uint64_t> hint = NumberAfter(r.out, "Next time specify -block ")) {
      EXPECT_EQ(*hint, *held + 1) << r.out;
    }
    if (r.status == 0) {
      EXPECT_EQ(*held, 300u) << r.out;
      continue;
    }
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(Contains(r.out, "No space left on device")) << r.out;
    finalCommitFailed = finalCommitFailed || Contains(r.out, "Processed 300 blocks\nNext time specify -block ");
    // What was committed is whole: the run goes on from there elsewhere.
    TempDir roomy;
    fs::copy_file(disk.path() / "state", roomy.path() / "state");
    Result rest = RunState(roomy.path(), {"--blockSource", "exportfile://" + kExport, "--genesis",
                                          kGenesis, "--block", std::to_string(*held + 1)});
    EXPECT_EQ(rest.status, 0) << rest.out;
    EXPECT_TRUE(Contains(rest.out, "Next time specify -block 301\n")) << rest.out;
  }
  EXPECT_TRUE(finalCommitFailed) << "no size left the final commit without room";
}

TEST_F(SampleReplayTest, ADamagedStateFileIsOneFatalLine) {
  // The state after block 150, from an export of the blocks up to it.
  std::ofstream(tmp_.File("first.rlp"), std::ios::binary) << ExportBytes(0, 150);
  ASSERT_EQ(RunState(tmp_.path(), {"--blockSource", "exportfile://" + tmp_.File("first.rlp"),
                                   "--genesis", kGenesis})
                .status,
            0);
  const std::string state = Slurp(tmp_.path() / "state");
  constexpr size_t kPage = 4096;
  size_t damaged = 0;
  // One bit of each page's header flipped in turn: the overflow count, which
  // makes a page claim a run far past the end of the file.
  for (size_t page = 2; page < state.size() / kPage; ++page) {
    SCOPED_TRACE(page);
    TempDir run;
    std::string bytes = state;
    bytes[page * kPage + 13] = static_cast<char>(bytes[page * kPage + 13] ^ 0x80);
    std::ofstream(run.File("state"), std::ios::binary) << bytes;
    const testing::ProcessResult r = testing::Run(
        STATE_BINARY, run.path(),
        {"stateless", "--blockSource", "exportfile://" + kExport, "--genesis", kGenesis, "--block", "151"});
    EXPECT_TRUE(r.status == 0 || r.status == 1) << r.status << "\n" << r.out << r.err;
    EXPECT_FALSE(Contains(r.err, "panic:")) << r.err;
    EXPECT_FALSE(Contains(r.out + r.err, "backtrace:")) << r.err;
    const std::string line = "Fatal: state file state is damaged: ";
    if (!Contains(r.out, line)) continue;
    ++damaged;
    // The line is the last thing the run wrote, and it is one line.
    const size_t at = r.out.rfind(line);
    EXPECT_TRUE(at == 0 || r.out[at - 1] == '\n') << r.out;
    EXPECT_EQ(r.out.find('\n', at), r.out.size() - 1) << r.out;
    EXPECT_EQ(r.status, 1);
  }
  EXPECT_GT(damaged, 0u) << "no flipped bit reached the store's checks";
}

}  // namespace
}  // namespace state::cmd::state::sample
