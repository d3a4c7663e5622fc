// The checked-in sample chain is what its generator makes, the export-file
// provider reads all of it, and the replay line of the README parses.
#include "cmd/state/sample/sample.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "cmd/state/startup.h"
#include "cmd/state/stateless/block_provider.h"
#include "cmd/state/stateless/files_testing.h"

namespace state::cmd::state::sample {
namespace {

namespace fs = std::filesystem;

const fs::path kDir = fs::path(STATE_SOURCE_DIR) / "cmd/state/sample";

using testing::Slurp;

class SampleTest : public ::testing::Test {
 protected:
  // Runs once, before the first test of the suite. The argument arrays are static, so pointers
  // into them stay valid after this returns.
  static void SetUpTestSuite() {
    static char arg0[] = "sample_test";
    static char* argv[] = {arg0, nullptr};
    Startup(1, argv);
  }
};

TEST_F(SampleTest, CheckedInSampleIsAFreshRunAndReadsInOrder) {
  ASSERT_TRUE(fs::exists(kDir / "export.rlp.gz")) << kDir;
  Sample fresh = MakeSample();
  // WriteSample ends the file with a newline that MarshalJSON does not supply, so it is added here
  // to compare byte for byte.
  EXPECT_EQ(Slurp(kDir / "genesis.json"), fresh.maker->GenesisSpec().MarshalJSON() + "\n");

  auto [p, err] = stateless::NewBlockProviderFromExportFile((kDir / "export.rlp.gz").string());
  ASSERT_FALSE(err) << fmt::format("{}", err);
  // The provider hands out the genesis first. It has to be taken before the loop, because
  // fresh.blocks starts at block 1.
  auto [genesis, gerr] = p->NextBlock();
  ASSERT_TRUE(genesis);
  EXPECT_EQ(genesis->Hash(), fresh.maker->Genesis()->Hash());
  size_t uncles = 0, creations = 0, calls = 0;
  for (const auto& want : fresh.blocks) {
    auto [b, e] = p->NextBlock();
    ASSERT_FALSE(e) << fmt::format("{}", e);
    ASSERT_TRUE(b) << "missing block " << want->NumberU64();
    ASSERT_EQ(b->Hash(), want->Hash()) << "block " << want->NumberU64();
    uncles += b->Uncles().size();
    for (const auto& tx : b->Transactions()) {
      // A transaction without a recipient creates a contract; one with a recipient and data counts
      // as a call. A plain transfer adds to neither.
      creations += !tx->To();
      calls += tx->To() && !tx->Data().empty();
    }
  }
  // After the last block the provider gives a null block and no error, which tells the end of the
  // file from a failed read.
  auto [end, eerr] = p->NextBlock();
  EXPECT_FALSE(end);
  EXPECT_FALSE(eerr);
  // Equal hashes alone would also pass for a chain of bare transfers, so these require that the
  // sample holds each kind at least once.
  EXPECT_GT(uncles, 0u);
  EXPECT_GT(creations, 0u);
  EXPECT_GT(calls, 0u);
}

TEST_F(SampleTest, ReadmeReplayLineParsesInAnEmptyFolder) {
  // The README's replay line, with the checkout in place of <repo>.
  const std::string readme = Slurp(kDir / "README.md");
  const size_t at = readme.find("state stateless ");
  ASSERT_NE(at, std::string::npos) << readme;
  const size_t from = at + std::string("state stateless ").size();
  std::string args;
  // No shell runs this line, so the quotes are dropped here and the words are split at white space
  // below. If no newline follows, substr stops at the end of the text.
  for (char c : readme.substr(from, readme.find('\n', from) - from)) {
    if (c != '"') args += c;
  }
  for (const std::string placeholder : {"$repo", "<repo>"}) {
    const std::string repo = STATE_SOURCE_DIR;
    // The search goes on behind the inserted path, so a checkout path that itself contains the
    // placeholder cannot loop forever.
    for (size_t p = args.find(placeholder); p != std::string::npos;
         p = args.find(placeholder, p + repo.size())) {
      args.replace(p, placeholder.size(), repo);
    }
  }
  std::vector<std::string> argv{STATE_BINARY, "stateless"};
  std::istringstream words(args);
  for (std::string w; words >> w;) argv.push_back(w);

  testing::TempDir tmp;
  const fs::path dir = tmp.path();
  const fs::path out = dir / ".out";
  pid_t pid = fork();
  // The child leaves through _exit on failure, so it never runs the test process's exit handlers
  // or flushes its copied buffers.
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    if (!freopen(out.c_str(), "w", stdout) || !freopen("/dev/null", "w", stderr)) _exit(126);
    std::vector<char*> cargv;
    // These pointers reach into the strings of argv, which must stay unchanged until execv; the
    // list has to end in a null pointer.
    for (std::string& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    execv(STATE_BINARY, cargv.data());
    _exit(127);
  }
  int st = 0;
  // The output file is complete only once the child has ended, so the wait comes before the read.
  waitpid(pid, &st, 0);
  const std::string text = Slurp(out);
  // The flags and the genesis file were accepted and the replay ran in the
  // empty folder (replay_test.cpp checks how it ends).
  EXPECT_TRUE(text.starts_with("Source of blocks: export file @ " +
                               (kDir / "export.rlp.gz").string() + "\n"))
      << text;
  EXPECT_NE(text.find("stoppped at block number: "), std::string::npos) << text;
  EXPECT_TRUE(fs::exists(dir / "state"));
}

// The chain database the user guide imports of the sample serves every
// command that reads one, the reporters through serveDb.
TEST_F(SampleTest, TheGuidesChainDatabaseServesTheCommandsThatReadOne) {
  testing::TempDir tmp;
  const fs::path dir = tmp.path();
  const std::string genesis = (kDir / "genesis.json").string();
  const std::string exportFile = (kDir / "export.rlp.gz").string();
  // The commands below all open this database, so a failed import ends the test here.
  ASSERT_EQ(testing::Run(STATE_BINARY, dir,
                         {"import", "--chaindata", "chaindata", "--blockSource", "exportfile://" + exportFile,
                          "--genesis", genesis})
                .status,
            0);
  struct Case {
    std::vector<std::string> args;
    std::string line;  // on standard output
  } cases[] = {
      {{"verifyExportFile", "--chaindata", "chaindata", "-f", exportFile},
       "Export file verified OK\n"},
      {{"checkChangeSets", "--chaindata", "chaindata", "--genesis", genesis}, ""},
      {{"stateSnapshot", "--chaindata", "chaindata", "--block", "300", "--genesis", genesis},
       "Block number: 300\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    testing::ProcessResult r = testing::Run(STATE_BINARY, dir, c.args);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
  }

  testing::Process server = testing::Start(STATE_BINARY, dir, {"serveDb", "--chaindata", "chaindata"});
  std::string address;
  // Polls up to 400 times with 25 ms between tries, about 10 seconds, and stops as soon as an
  // address is found.
  for (int i = 0; i < 400 && address.empty(); ++i) {
    const std::string said = Slurp(fs::path(server.io->File("out")));
    // The closing newline shows that the line was written whole; without it the address could be
    // cut short. For "serving chaindata at host:80" and its newline, at is 17 and the size 29, so
    // 7 characters are taken from position 21: "host:80".
    if (const size_t at = said.find(" at "); at != std::string::npos && said.ends_with("\n")) {
      address = said.substr(at + 4, said.size() - at - 5);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
  }
  ASSERT_FALSE(address.empty()) << "the server said no address";
  testing::ProcessResult r = testing::Run(
      STATE_BINARY, dir, {"gasLimits", "--remote-db-addr", address}, {{"TMPDIR", dir.string()}});
  // The server is stopped before the reporter's result is checked, and a status of 0 means it
  // ended normally on SIGTERM rather than being killed by it.
  kill(server.pid, SIGTERM);
  EXPECT_EQ(testing::Wait(server).status, 0);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // 301 is the genesis plus the 300 generated blocks; the CSV file has one line for each.
  EXPECT_NE(r.out.find("Finish processing 301 blocks\n"), std::string::npos) << r.out;
  const std::string limits = Slurp(dir / "gas_limits.csv");
  EXPECT_EQ(std::count(limits.begin(), limits.end(), '\n'), 301) << limits.substr(0, 200);
}

}  // namespace
}  // namespace state::cmd::state::sample
