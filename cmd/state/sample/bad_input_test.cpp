// The mistakes a user makes with the stateless command and the import,
// through the state binary in a folder of its own: each ends with status 1 and one "Fatal: "
// line that names the cause and the way out, without a frame list, and
// leaves the folder and every input exactly as they were.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "cmd/state/sample/sample_testing.h"
#include "cmd/state/startup.h"
#include "cmd/state/stateless/files_testing.h"
#include "ethdb/birch_database.h"

namespace state::cmd::state::sample {
namespace {

namespace fs = std::filesystem;
using testing::Slurp;
using testing::TempDir;

// Runs the state binary with wrong and with unusual inputs and checks its exit status, its output
// and the files it leaves behind. Each run gets a temporary folder, which a case may first fill
// with files. The first test goes through a table of mistakes and compares a listing of the folder
// taken before the run with one taken after it. The other two cover an export that breaks off
// inside a block and the ways of writing a source that must replay in full. They share the sample
// chain's genesis and export files, and a finished state file that is made once, on first use.
const std::string& kGenesis = kSampleGenesis;
const std::string& kExport = kSampleExport;
// The hash the tool prints for the main network's genesis, the one it falls back to without
// --genesis. It is written as plain hex without 0x, the same form GenesisHash() gives, so both can
// be pasted into an expected line.
const std::string kMainnetGenesis = "d4e56740f876aef8c010b86a40d5f56745a118d0906a34e69aec8c0db1cb8fa3";

// Every file and folder below dir with its contents (folders as "/").
std::map<std::string, std::string> Listing(const fs::path& dir) {
  // Keys are paths relative to dir, so the listing does not depend on where the temporary folder
  // lies. Comparing two listings shows a file that was added, removed or changed.
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    out[fs::relative(e.path(), dir).string()] = e.is_directory() ? "/" : Slurp(e.path());
  }
  return out;
}

// Creates or replaces the file. The stream is a temporary that is flushed and closed at the end of
// the statement, so a process started afterwards reads the complete bytes.
void Write(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

class BadInputTest : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite, ahead of the use of TheSample() in this process.
  // The argument array is static, so it outlives the call, and it ends in a null pointer as main's
  // does.
  static void SetUpTestSuite() {
    static char arg0[] = "bad_input_test";
    static char* argv[] = {arg0, nullptr};
    Startup(1, argv);
  }
  // The state file a whole run of the sample leaves.
  static const std::string& FinishedState() {
    // The replay of 300 blocks runs on the first call only; later calls return the same bytes. The
    // string is never deleted, so no destructor runs for it at exit. The folder goes away with the
    // lambda, which is why the contents are kept rather than a path.
    static std::string* state = [] {
      TempDir dir;
      testing::Run(STATE_BINARY, dir.path(),
                   {"stateless", "--blockSource", "exportfile://" + kExport, "--genesis", kGenesis});
      return new std::string(Slurp(dir.path() / "state"));
    }();
    return *state;
  }
  // The hash comes from the sample in memory, not from the tool's output, so the expected messages
  // are worked out independently of the binary under test.
  static std::string GenesisHash() { return fmt::format("{:x}", TheSample().maker->Genesis()->Hash()); }
};

TEST_F(BadInputTest, OneLineAndNothingTouched) {
  using Prepare = std::function<void(const fs::path&)>;
  const Prepare nothing = [](const fs::path&) {};
  // Places a copy of the finished state file under the name the tool uses by default, so the run
  // starts with the state after block 300 already there.
  const Prepare finished = [](const fs::path& d) { Write(d / "state", FinishedState()); };
  const std::vector<std::string> sample = {"--blockSource", "exportfile://" + kExport, "--genesis",
                                           kGenesis};
  // Builds a stateless command that is right except for what the case adds at the end. For
  // example, with({"--block", "5"}) gives stateless, --blockSource, the sample export, --genesis,
  // the sample genesis, --block, 5.
  auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> args = {"stateless"};
    args.insert(args.end(), sample.begin(), sample.end());
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  // One mistake: how to set up the folder, what to run and what to expect. The two last members
  // have defaults, and since env stands before absent, a case that lists absent paths has to pass
  // {} for env.
  struct Case {
    const char* name;
    Prepare prepare;
    std::vector<std::string> args;
    // Only a prefix is compared, so a case can stop where the text depends on something it does
    // not compute, such as the hash of an altered genesis or the store's own error text.
    std::string line;  // the start of the Fatal line
    std::map<std::string, std::string> env = {};
    std::vector<std::string> absent = {};  // paths the run must not create
  } cases[] = {
      // Block sources.
      {"a missing export file", nothing,
       {"stateless", "--blockSource", "exportfile://missing.rlp", "--genesis", kGenesis},
       "Fatal: open missing.rlp: No such file or directory"},
      {"an export file that is a folder", [](const fs::path& d) { fs::create_directory(d / "blocks"); },
       {"stateless", "--blockSource", "exportfile:blocks", "--genesis", kGenesis},
       "Fatal: open blocks: is a directory, not an export file"},
      {"an export without its genesis block",
       [](const fs::path& d) { Write(d / "later.rlp", ExportBytes(1, 300)); },
       {"stateless", "--blockSource", "exportfile://later.rlp", "--genesis", kGenesis},
       "Fatal: export file must start at the genesis block; its first block is 1"},
      {"a chain of its own without --genesis", nothing,
       {"stateless", "--blockSource", "exportfile://" + kExport},
       "Fatal: block 1's parent is " + GenesisHash() + ", but the genesis (the main network) is " +
           kMainnetGenesis + ": wrong or missing --genesis?"},
      {"the genesis of another chain",
       [](const fs::path& d) {
         // Changing the timestamp gives a valid genesis with a different hash, so block 1 of the
         // export no longer has it as parent. The text searched for must occur in the sample
         // exactly as written, without spaces: if find returned npos, replace would throw.
         std::string json = Slurp(kGenesis);
         const std::string from = "\"timestamp\":\"0x0\"";
         json.replace(json.find(from), from.size(), "\"timestamp\":\"0x1\"");
         Write(d / "other.json", json);
       },
       {"stateless", "--blockSource", "exportfile://" + kExport, "--genesis", "other.json"},
       "Fatal: block 1's parent is " + GenesisHash() + ", but the genesis (other.json) is "},
      {"a path without a scheme", nothing, {"stateless", "--blockSource", "chaindata"},
       "Fatal: no such block source: chaindata (an export file needs exportfile://)"},
      {"an unknown scheme", nothing, {"stateless", "--blockSource", "ftp://x/y"},
       "Fatal: no such block source: x/y (an export file needs exportfile://)", {}, {"x"}},
      {"a missing database at the root", nothing,
       {"stateless", "--blockSource", "db:///state_bad_input_no_such_source"},
       "Fatal: no such block source: /state_bad_input_no_such_source (an export file needs "
       "exportfile://)",
       {}, {"/state_bad_input_no_such_source"}},
      {"a file that is no database", [](const fs::path& d) { Write(d / "notes.txt", "notes\n"); },
       {"stateless", "--blockSource", "db:notes.txt"},
       "Fatal: block source notes.txt is not a chain database: "},
      {"a host in the source", nothing,
       {"stateless", "--blockSource", "exportfile://user@host/x.rlp"},
       "Fatal: parse \"exportfile://user@host/x.rlp\": names the host \"user@host\""},
      // The state file.
      {"the same command twice", finished, with({}),
       "Fatal: the state file state holds the state after block 300: pass --block 301 to go on, or "
       "remove it to start again"},
      {"a start the state file does not lead to", finished, with({"--block", "100"}),
       "Fatal: the state file state holds the state after block 300, not after block 99: pass "
       "--block 301 to go on, or remove it to start again"},
      {"--block in a fresh folder", nothing, with({"--block", "5"}),
       "Fatal: the state file state does not exist, so there is no state after block 4 to go on "
       "from: leave out --block to start at the genesis, or name that block's state file with "
       "--statefile"},
      {"a state file that is a folder", [](const fs::path& d) { fs::create_directory(d / "state"); },
       with({}), "Fatal: the state file state is a folder: name a file with --statefile"},
      {"a state file that is no database", [](const fs::path& d) { Write(d / "state", "text\n"); },
       with({}), "Fatal: the state file state is not a database ("},
      // Other inputs and flags.
      {"--statelessResolver without --witnessDbFile", nothing, with({"--statelessResolver"}),
       "Fatal: to use stateless resolver, set the witness DB path"},
      {"a missing witness database for the resolver", nothing,
       with({"--statelessResolver", "--witnessDbFile", "witnesses"}),
       "Fatal: no such witness database: witnesses"},
      {"a witness database that is no database", [](const fs::path& d) { Write(d / "w", "w\n"); },
       with({"--witnessDbFile", "w"}), "Fatal: witness database w: "},
      {"a folder as the stark block list", [](const fs::path& d) { fs::create_directory(d / "list"); },
       with({"--starkBlocksFile", "list"}), "Fatal: read list: Is a directory"},
      {"a missing stark block list", nothing, with({"--starkBlocksFile", "list"}),
       "Fatal: open list: No such file or directory"},
      {"a missing genesis file", nothing,
       {"stateless", "--blockSource", "exportfile://" + kExport, "--genesis", "g.json"},
       "Fatal: Failed to read genesis file: open g.json: No such file or directory"},
      {"a block number past 64 bits", nothing, with({"--block", "18446744073709551616"}),
       "Fatal: --block: not a number from 0 to 18446744073709551615: \"18446744073709551616\""},
      {"an empty block number", nothing, with({"--block", ""}),
       "Fatal: --block: not a number from 0 to 18446744073709551615: \"\""},
      {"block 0", nothing, with({"--block", "0"}),
       "Fatal: block 0 is the genesis, which is set up rather than replayed: the first block is 1"},
      {"a bad --vmodule", nothing, {"--vmodule", "x", "stateless", "--blockSource", "x"},
       "Fatal: --vmodule \"x\": expect comma-separated list of filename=N"},
      {"an unwritable --cpuprofile", nothing,
       {"--cpuprofile", "nofolder/cpu.out", "stateless", "--blockSource", "x"},
       "Fatal: --cpuprofile: open nofolder/cpu.out: No such file or directory"},
      {"a misspelt command", nothing, {"statless", "--blockSource", "x"},
       "Fatal: unknown command \"statless\" for \"state\": did you mean \"stateless\"?"},
      {"a misspelt flag and a missing one", nothing, {"stateless", "--blok", "5"},
       "Fatal: unknown flag \"--blok\" for \"state stateless\": did you mean --block?"},
      // The import.
      {"an import without --chaindata", nothing, {"import", "--blockSource", "exportfile://" + kExport},
       "Fatal: --chaindata is required"},
      {"an import of the sample without --genesis", nothing,
       {"import", "--chaindata", "chaindata", "--blockSource", "exportfile://" + kExport},
       "Fatal: the export file's block 0 is " + GenesisHash() + ", but the genesis (the main network) is " +
           kMainnetGenesis + ": wrong or missing --genesis?",
       {}, {"chaindata"}},
      {"an import into the replay's state file", finished,
       {"import", "--chaindata", "state", "--blockSource", "exportfile://" + kExport, "--genesis", kGenesis},
       "Fatal: chain database state is a state file of the stateless replay (the state after block 300), "
       "which holds no blocks above 0: give --chaindata the path of a new file"},
      {"an import from a chain database", nothing,
       {"import", "--chaindata", "chaindata", "--blockSource", "db://other"},
       "Fatal: import reads an export file, not \"db://other\": give --blockSource exportfile://PATH", {},
       {"chaindata", "other"}},
  };
  // The sample files lie outside the temporary folders, so the listings do not cover them. Their
  // bytes are taken once here and compared after the last case.
  const std::string sampleBefore = Slurp(kExport) + Slurp(kGenesis);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case keeps a file left by one run from changing the outcome of the
    // next.
    TempDir dir;
    c.prepare(dir.path());
    // Taken after prepare, so the files the case itself set up count as part of the untouched
    // state.
    const auto before = Listing(dir.path());
    const testing::ProcessResult r = testing::Run(STATE_BINARY, dir.path(), c.args, c.env);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    // The Fatal line is the last one, on both streams.
    const size_t at = r.out.find("Fatal: ");
    // This has to stop the test: with npos the substr below would throw. Stopping also skips the
    // remaining cases.
    ASSERT_NE(at, std::string::npos) << r.out;
    // The message must begin a line of its own. Testing for 0 first keeps at - 1 from wrapping
    // around when the output starts with it.
    EXPECT_TRUE(at == 0 || r.out[at - 1] == '\n') << r.out;
    // Everything from the message to the end of the output, not just one line, so the newline
    // check below can tell whether anything follows.
    const std::string line = r.out.substr(at);
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(line.rfind(c.line, 0), 0u) << line;
    // The first newline must also be the last character. A second line after the message would put
    // a newline earlier, and a missing final newline would give npos; both fail.
    EXPECT_EQ(line.find('\n'), line.size() - 1) << r.out;
    // The complete line, its newline included, must appear on standard error too.
    EXPECT_NE(r.err.find(line), std::string::npos) << r.err;
    for (const char* frames : {"backtrace:", "panic:"}) {
      EXPECT_EQ((r.out + r.err).find(frames), std::string::npos) << r.err;
    }
    // Equality also rules out new files, so the tool has to refuse before it creates a state file
    // or any report.
    EXPECT_EQ(Listing(dir.path()), before);
    // Joining an absolute path to the folder yields the absolute path itself, so the entry at the
    // root is looked up at the root, where the listing does not reach.
    for (const std::string& p : c.absent) EXPECT_FALSE(fs::exists(dir.path() / p)) << p;
  }
  EXPECT_EQ(Slurp(kExport) + Slurp(kGenesis), sampleBefore);
}

// Unlike the mistakes above, this run makes progress before it fails: blocks 1 to 150 are
// committed and the export ends inside block 151.
TEST_F(BadInputTest, ATruncatedExportKeepsTheBlocksBeforeTheCut) {
  TempDir dir;
  Write(dir.path() / "cut.rlp", ExportBytes(0, 151, 20));
  const std::string source = Slurp(dir.path() / "cut.rlp");
  const testing::ProcessResult r = testing::Run(
      STATE_BINARY, dir.path(), {"stateless", "--blockSource", "exportfile:cut.rlp", "--genesis", kGenesis});
  EXPECT_EQ(r.status, 1) << r.out;
  // The number printed is the next block to run, one past the last one done: 150 + 1 = 151. The
  // spelling of the message is matched as the tool prints it.
  EXPECT_TRUE(r.out.ends_with("stoppped at block number: 151\n"
                              "Fatal: error fast fwd: unexpected EOF after block 150\n"))
      << r.out;
  EXPECT_EQ(r.err.find("backtrace:"), std::string::npos) << r.err;
  EXPECT_EQ(Slurp(dir.path() / "cut.rlp"), source);
  // The state file holds block 150, and says so.
  const testing::ProcessResult again = testing::Run(
      STATE_BINARY, dir.path(), {"stateless", "--blockSource", "exportfile:cut.rlp", "--genesis", kGenesis});
  // A second run without --block is refused, and its message shows that the failed run saved its
  // work: the state is that of block 150 and the replay goes on at 151.
  EXPECT_TRUE(again.out.ends_with("Fatal: the state file state holds the state after block 150: pass "
                                  "--block 151 to go on, or remove it to start again\n"))
      << again.out;
}

// The counterpart of the table of mistakes: each spelling or kind of source here must replay all
// 300 blocks.
TEST_F(BadInputTest, SourcePathsAsUsersWriteThemAndSourcesStayAsTheyWere) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> prepare;
    std::string source;
    bool home = false;  // HOME set to the folder
  } cases[] = {
      {"a relative export path", [](const fs::path& d) { fs::copy_file(kExport, d / "chain.rlp.gz"); },
       "exportfile:chain.rlp.gz"},
      {"a relative path after the slashes",
       [](const fs::path& d) { fs::copy_file(kExport, d / "chain.rlp.gz"); }, "exportfile://chain.rlp.gz"},
      {"the home folder", [](const fs::path& d) { fs::copy_file(kExport, d / "chain.rlp.gz"); },
       "exportfile://~/chain.rlp.gz", true},
      {"gzip whatever the name", [](const fs::path& d) { fs::copy_file(kExport, d / "chain.bin"); },
       "exportfile:chain.bin"},
      {"a chain database",
       [](const fs::path& d) {
         // Writes the sample chain into a database for the db: scheme. The assertions return from
         // the enclosing function, so inside this lambda they end only the preparation, not the
         // test.
         auto [db, err] = ethdb::NewBirchDatabase((d / "chaindata").string());
         // One commit rather than one per record.
         std::unique_ptr<ethdb::DbWithPendingMutations> batch = db->NewBatch();
         ASSERT_FALSE(TheSample().maker->WriteToDatabase(*batch, TheSample().blocks.back()->Hash()));
         ASSERT_FALSE(batch->Commit().second);
         // Closed before the folder is listed and before the binary opens the same database from
         // another process.
         db->Close();
       },
       "db://chaindata"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    c.prepare(dir.path());
    const auto before = Listing(dir.path());
    std::map<std::string, std::string> env;
    if (c.home) env["HOME"] = dir.path().string();
    const testing::ProcessResult r = testing::Run(
        STATE_BINARY, dir.path(), {"stateless", "--blockSource", c.source, "--genesis", kGenesis}, env);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // The count and the hint together show that the source was read to its end: 300 blocks done,
    // so the next is 301.
    EXPECT_NE(r.out.find("Processed 300 blocks\nNext time specify -block 301\n"), std::string::npos)
        << r.out;
    // A source is only read: its bytes are as before.
    for (const auto& [name, bytes] : before) EXPECT_EQ(Slurp(dir.path() / name), bytes) << name;
  }
}

}  // namespace
}  // namespace state::cmd::state::sample
