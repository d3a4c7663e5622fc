// Runs the built state binary as a user would and checks what it prints.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "birch/bucket.h"
#include "birch/db.h"
#include "birch/tx.h"
#include "cmd/state/stateless/files_testing.h"
#include "common/dbutils/buckets.h"
#include "common/dbutils/keys.h"
#include "core/types/block.h"
#include "ethdb/remote/testserver/server.h"
#include "rlp/rlp.h"

namespace {

namespace fs = std::filesystem;

using ::state::cmd::state::testing::Slurp;
using ::state::cmd::state::testing::TempDir;

// What one run of the binary left behind. The status is the exit code, or 128 plus the signal
// number when a signal ended the run.
struct Result {
  int status = -1;
  std::string out, err;
};

// Runs the binary with args and the environment changed by env (an empty
// value unsets); standard output and error go to two files, or to one when
// shared is set (then both texts are that file).
Result RunState(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {},
           bool shared = false, const char* binary = STATE_BINARY) {
  // The child runs in this fresh folder, so relative defaults such as chaindata and stateless.csv
  // are looked up here and not where the test was started.
  TempDir dir;
  fs::path outPath = dir.path() / "out", errPath = shared ? outPath : dir.path() / "err";
  pid_t pid = fork();
  if (pid == 0) {
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // With shared set, both streams use one descriptor and so one file offset, and their texts
    // follow each other. Opening the file twice would give two offsets, and one stream would write
    // over the other.
    int err = shared ? out : open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out, 1);
    dup2(err, 2);
    // After fork the child leaves through _exit, so it does not run the parent's exit handlers or
    // flush its copied buffers. Status 126 means the folder change failed and 127 below means
    // execv returned, which it does just on failure.
    if (chdir(dir.path().c_str()) != 0) _exit(126);
    for (const auto& [k, v] : env) v.empty() ? unsetenv(k.c_str()) : setenv(k.c_str(), v.c_str(), 1);
    std::vector<char*> argv{const_cast<char*>(binary)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(binary, argv.data());
    _exit(127);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  Result r;
  // A child ended by a signal has no exit code; the sum follows the shell's custom, for example
  // 128 + 9 = 137 for SIGKILL.
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  r.out = Slurp(outPath);
  r.err = Slurp(errPath);
  return r;
}

// Counts matches that do not overlap: after a hit the search goes on behind it, so "aaa" holds
// "aa" once. what must not be empty, as the search would then stay where it is.
size_t Count(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + what.size())) ++n;
  return n;
}

// Help text with every run of blanks and line ends folded into one blank, so
// that a usage text moved to the next line still follows its flag.
std::string Folded(const std::string& s) {
  std::string out;
  for (char c : s) {
    bool blank = c == ' ' || c == '\n';
    // Skips a blank at the start or after another blank, so "--block UINT64=1", a line end and an
    // indented "specifies" become "--block UINT64=1 specifies". A run of blanks at the end leaves
    // one.
    if (blank && (out.empty() || out.back() == ' ')) continue;
    out += blank ? ' ' : c;
  }
  return out;
}

// The local date, as the names of the report files start with it; the UTC date could be a day off.
std::string Today() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char date[16];
  std::strftime(date, sizeof date, "%Y-%m-%d", &local);
  return date;
}

TEST(StateHelp, ListsTheTenCommandsInOrder) {
  Result r = RunState({"--help"});
  ASSERT_EQ(r.status, 0) << r.out;
  const char* names[] = {"checkChangeSets",   "gasLimits",     "stateGrowth",
                         "stateGrowthChart1", "stateGrowthChart2", "stateSnapshot",
                         "stateless",         "statelessChart", "verifyExportFile",
                         "verifySnapshot"};
  // The search begins at this heading, so a command name in the text above it does not count.
  size_t pos = r.out.find("Subcommands:");
  ASSERT_NE(pos, std::string::npos) << r.out;
  for (const char* n : names) {
    // The line start and the blank after the name make the match exact: without the blank,
    // stateless would also be found in statelessChart.
    size_t at = r.out.find(std::string("\n  ") + n + " ", pos);
    ASSERT_NE(at, std::string::npos) << n;
    // Going on behind the hit makes the loop check the order too: a name listed earlier than its
    // predecessor is not found any more. One character is enough, as the next match needs a line
    // end of its own.
    pos = at + 1;
  }
  // The closing blank keeps --metrics.expensive from standing in for --metrics.
  for (const char* flag : {"--metrics ", "--metrics.expensive ", "--genesis STRING "}) {
    EXPECT_NE(Folded(r.out).find(flag), std::string::npos) << flag;
  }
}

// Checks in both directions: each row must show up in its command's help, and the number of option
// lines there must agree with the number of rows. A flag added to a command therefore needs a row
// here.
TEST(StateHelp, EveryFlagOfEveryCommand) {
  struct Row {
    const char* command;
    const char* flag;  // names, kind, default and marks as the help shows them
    const char* usage;
  };
  // The processors but one, at least 1.
  const unsigned cores = std::thread::hardware_concurrency();
  // A named string, because the row keeps the pointer from c_str and the string must live as long
  // as the table.
  const std::string threadsFlag = "--threads UINT32=" + std::to_string(cores > 2 ? cores - 1 : 1);
  const Row rows[] = {
      {"checkChangeSets", "--block UINT64=1", "specifies a block number for operation"},
      {"checkChangeSets", "--chaindata STRING:FILE=chaindata",
       "path to the chaindata file used as input to analysis"},
      {"checkChangeSets", "--historyfile STRING",
       "path to the file where the changesets and history are expected to be. If omitted, the "
       "same as --chaindata"},
      {"checkChangeSets", "--nocheck",
       "set to turn off the changeset checking and only execute transaction (for performance "
       "testing)"},
      {"gasLimits", "--remote-db-addr STRING", "remote db rpc address"},
      {"stateGrowth", "--remote-db-addr STRING", "remote db rpc address"},
      {"stateGrowthChart1", "--start INT=0", "number of data points to skip when making a chart"},
      {"stateGrowthChart1", "--window INT=1024", "size of the window for moving average"},
      {"stateGrowthChart2", "--start INT=0", "number of data points to skip when making a chart"},
      {"stateGrowthChart2", "--window INT=1024", "size of the window for moving average"},
      {"stateSnapshot", "--block UINT64=1", "specifies a block number for operation"},
      {"stateSnapshot", "--chaindata STRING:FILE=chaindata",
       "path to the chaindata file used as input to analysis"},
      {"stateSnapshot", "--snapshotdir STRING=.", "folder where the snapshot file state_<block> is written"},
      {"stateless", "--statsfile STRING:FILE(csv)=stateless.csv", "path where to write the stats file"},
      {"stateless", "--block UINT64=1", "specifies a block number for operation"},
      {"stateless", "--blockSource STRING REQUIRED",
       "Path to the block source: `db:///path/to/chaindata` or "
       "`exportfile:///path/to/my/exportfile`"},
      {"stateless", "--statefile STRING=state",
       "path to the file where the state will be periodically written during the analysis"},
      {"stateless", "--triesize UINT32=4194304", "maximum size of a trie in bytes"},
      {"stateless", "--preroot", "Attempt to compute hash of the trie without modifying it"},
      {"stateless", "--snapshotInterval UINT64=0",
       "how often to take snapshots (0 - never, 1 - every block, 1000 - every 1000th block, etc)"},
      {"stateless", "--snapshotFrom UINT64=0", "from which block to start snapshots"},
      {"stateless", "--witnessInterval UINT64=1",
       "after which block to extract witness (put a large number like 10000000 to disable)"},
      {"stateless", "--noVerify", "skip snapshot verification on loading"},
      {"stateless", "--bintries", "use binary tries instead of hexary to generate/load block witnesses"},
      {"stateless", "--starkBlocksFile STRING", "file with the list of blocks for which to produce stark data"},
      {"stateless", "--starkStatsBase STRING=stark_stats",
       "template for names of the files to write stark stats in"},
      {"stateless", "--statelessResolver", "use a witness DB instead of the state when resolving tries"},
      {"stateless", "--witnessDbFile STRING:FILE",
       "optional path to a database where to store witnesses (empty string -- do not store "
       "witnesses"},
      {"stateless", "--writeHistory", "write history buckets and changeset buckets into the statefile"},
      {"stateless", threadsFlag.c_str(),
       "workers that recover senders ahead and re-execute blocks from their witnesses (0 - "
       "replay in one thread)"},
      {"statelessChart", "--statsfile STRING:FILE(csv)=stateless.csv REQUIRED",
       "path where to write the stats file"},
      {"statelessChart", "-o,--output STRING:FILE(png)=chart.png REQUIRED",
       "Where to save the output file to"},
      {"statelessChart", "--filter INTS ...", "Show only the specified columns"},
      {"statelessChart", "--from UINT64=0", "From which data row (excl header) to chart"},
      {"statelessChart", "--start-color INT=1", "From which color in the palette"},
      {"verifyExportFile", "--chaindata STRING:FILE=chaindata REQUIRED",
       "path to the chaindata file used as input to analysis"},
      {"verifyExportFile", "-f,--file STRING:FILE REQUIRED",
       "path to the export file used as input to analysis"},
      {"verifySnapshot", "--snapshot STRING:FILE=snapshot REQUIRED", "Path to the snapshot to verify"},
  };
  std::map<std::string, std::string> help;
  std::map<std::string, size_t> counts, optionLines;
  for (const Row& row : rows) {
    if (!help.count(row.command)) {
      Result r = RunState({row.command, "--help"});
      ASSERT_EQ(r.status, 0) << row.command;
      help[row.command] = Folded(r.out);
      std::istringstream lines(r.out);
      // Option lines begin with two blanks and a dash. They are counted in the raw text, since
      // folding removes the line starts, and the comparison adds 0 or 1.
      for (std::string line; std::getline(lines, line);) optionLines[row.command] += line.rfind("  -", 0) == 0;
    }
    ++counts[row.command];
    // The blank in front makes the flag start a word, so a row for --output alone would not be met
    // by the help's -o,--output.
    std::string want = std::string(" ") + row.flag + " " + row.usage;
    EXPECT_NE(help[row.command].find(want), std::string::npos)
        << row.command << ": " << want << "\n" << help[row.command];
  }
  // No flag beyond the table (besides --help).
  for (const auto& [command, text] : help) {
    EXPECT_EQ(optionLines[command], counts[command] + 1) << command;
  }
}

// The numbers tried lie one step outside their ranges: -1 below 0, 18446744073709551616 for a
// 64-bit value and 4294967296 for a 32-bit one. An empty value must be refused as well.
TEST(StateRun, ParseAndCommandErrorsAreOneLineWithStatusOne) {
  struct Case {
    std::vector<std::string> args;
    std::string out;  // empty: any one line
  } cases[] = {
      {{"stateless"}, "Fatal: --blockSource is required\n"},
      {{"stateless", "--blockSource", "exportfile:///x", "--triesize", "-1"},
       "Fatal: --triesize: not a number from 0 to 4294967295: \"-1\"\n"},
      {{"stateSnapshot"}, "Fatal: chain database chaindata does not exist (give its path with --chaindata)\n"},
      {{"nosuch"}, "Fatal: unknown command \"nosuch\" for \"state\": see \"state --help\"\n"},
      {{"stateSnapshot", "--block", "-1"},
       "Fatal: --block: not a number from 0 to 18446744073709551615: \"-1\"\n"},
      {{"stateSnapshot", "--block", "18446744073709551616"},
       "Fatal: --block: not a number from 0 to 18446744073709551615: \"18446744073709551616\"\n"},
      {{"stateSnapshot", "--block", ""},
       "Fatal: --block: not a number from 0 to 18446744073709551615: \"\"\n"},
      {{"stateSnapshot", "--block"}, ""},
      {{"stateless", "--blockSource", "x", "--triesize", "4294967296"},
       "Fatal: --triesize: not a number from 0 to 4294967295: \"4294967296\"\n"},
      {{"--verbosity", "x", "stateSnapshot"}, ""},
  };
  for (const Case& c : cases) {
    Result r = RunState(c.args);
    EXPECT_EQ(r.status, 1) << c.args[0];
    EXPECT_EQ(Count(r.out, "\n"), 1u) << r.out;
    if (!c.out.empty()) {
      EXPECT_EQ(r.out, c.out);
    }
  }
}

// The suggestion depends on closeness: one lost letter, two swapped letters or different capitals
// still lead to a name, while xyzzy is too far from them all and gets the pointer to the help. The
// message names the level at which parsing stopped, so --genesys before the command is reported
// for "state".
TEST(StateRun, UnknownNamesGetTheClosestKnownOne) {
  struct Case {
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {{"statless"}, "unknown command \"statless\" for \"state\": did you mean \"stateless\"?"},
      {{"StateLess", "--blockSource", "x"}, "unknown command \"StateLess\" for \"state\": did you mean \"stateless\"?"},
      {{"verifySnapshto"}, "unknown command \"verifySnapshto\" for \"state\": did you mean \"verifySnapshot\"?"},
      {{"hlep"}, "unknown command \"hlep\" for \"state\": did you mean \"help\"?"},
      {{"help", "statless"}, "unknown command \"statless\" for \"state\": did you mean \"stateless\"?"},
      {{"xyzzy"}, "unknown command \"xyzzy\" for \"state\": see \"state --help\""},
      // Named even though the required --blockSource is missing too.
      {{"stateless", "--blok", "5"}, "unknown flag \"--blok\" for \"state stateless\": did you mean --block?"},
      {{"stateless", "-blockSorce", "x"}, "unknown flag \"-blockSorce\" for \"state stateless\": did you mean --blockSource?"},
      {{"stateless", "--blockSource", "x", "--verbosty", "4"},
       "unknown flag \"--verbosty\" for \"state stateless\": did you mean --verbosity?"},
      {{"--genesys", "g.json", "stateless"}, "unknown flag \"--genesys\" for \"state\": did you mean --genesis?"},
      {{"stateless", "--nothing-like-it"}, "unknown flag \"--nothing-like-it\" for \"state stateless\": see \"state stateless --help\""},
      {{"stateless", "--blockSource", "x", "block"},
       "unexpected argument \"block\" for \"state stateless\": did you mean --block?"},
  };
  for (const Case& c : cases) {
    Result r = RunState(c.args);
    EXPECT_EQ(r.status, 1) << c.args[0];
    EXPECT_EQ(r.out, "Fatal: " + c.line + "\n");
    EXPECT_EQ(r.err, r.out);
  }
}

TEST(StateRun, SingleDashLongFlagsAreAliases) {
  // As the replay's hint "Next time specify -block 301" writes them; block
  // 0 is refused by the replay itself, so its line shows the value arrived.
  const std::string refused =
      "Fatal: block 0 is the genesis, which is set up rather than replayed: the first block is 1\n";
  // Covers a value after a blank, a value after = and a single-dash global flag ahead of the
  // command.
  for (std::vector<std::string> args :
       {std::vector<std::string>{"stateless", "-blockSource", "nosuch", "-block", "0"},
        {"stateless", "-blockSource=nosuch", "-block=0"},
        {"-verbosity", "2", "stateless", "--blockSource", "nosuch", "-block", "0"}}) {
    Result r = RunState(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out.ends_with(refused)) << r.out;
  }
  // A shorthand with its value attached stays a shorthand.
  Result r = RunState({"statelessChart", "-statsfile", "missing.csv", "-ochart.png"});
  // Read as a long flag, -ochart.png would be an unknown name. The test looks for the parser's
  // messages and leaves open what the command says about missing.csv.
  for (const char* parseError : {"unknown flag", "unexpected argument", "is required"}) {
    EXPECT_EQ(r.out.find(parseError), std::string::npos) << r.out;
  }
}

TEST(StateHelp, VersionHelpCommandAndTheGlobalFlagsFooter) {
  Result v = RunState({"--version"});
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.out, "state version " STATE_VERSION "\n");

  const Result root = RunState({"--help"});
  EXPECT_EQ(RunState({"help"}).out, root.out);
  EXPECT_NE(root.out.find("Run \"state help <command>\" for the flags of a command."), std::string::npos)
      << root.out;
  for (const char* command : {"checkChangeSets", "gasLimits", "stateGrowth", "stateGrowthChart1",
                              "stateGrowthChart2", "stateSnapshot", "stateless", "statelessChart",
                              "verifyExportFile", "verifySnapshot"}) {
    Result own = RunState({command, "--help"});
    EXPECT_EQ(own.status, 0) << command;
    EXPECT_TRUE(own.out.ends_with("\nglobal flags: state --help\n")) << command << ":\n" << own.out;
    Result viaHelp = RunState({"help", command});
    EXPECT_EQ(viaHelp.status, 0) << command;
    EXPECT_EQ(viaHelp.out, own.out) << command;
  }
}

TEST(StateFatal, FramesOnlyAtTheMostDetailedVerbosity) {
  for (const char* verbosity : {"3", "5"}) {
    TempDir dir;
    Result r = RunState({"--verbosity", verbosity, "stateless", "--blockSource",
                         "exportfile://" + (dir.path() / "missing.rlp").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Fatal: open "), std::string::npos) << r.err;
    // Compares two truth values, so one check demands the frames at 5 and forbids them at 3.
    EXPECT_EQ(r.err.find("backtrace:") != std::string::npos, std::string(verbosity) == "5") << r.err;
    EXPECT_EQ(r.out.find("backtrace:"), std::string::npos) << r.out;
  }
}

// The last two rows are accepted locations: the run gets past the flag and stops at the block
// source instead, which shows that the flag raised no error.
TEST(StateDiagnostics, BadFlagsAreOneLineNamingTheFlag) {
  struct Case {
    std::vector<std::string> args;
    std::string out;  // a prefix
  } cases[] = {
      {{"--vmodule", "foo", "stateSnapshot"},
       "Fatal: --vmodule \"foo\": expect comma-separated list of filename=N\n"},
      {{"--backtrace", "genesis", "stateSnapshot"}, "Fatal: --backtrace \"genesis\": expect file:234\n"},
      {{"--backtrace", "nosuch.cpp:3", "stateSnapshot"},
       "Fatal: --backtrace \"nosuch.cpp:3\": no such source file in this build\n"},
      {{"--backtrace", "core/nosuch.cpp:3", "stateSnapshot"},
       "Fatal: --backtrace \"core/nosuch.cpp:3\": no such source file in this build\n"},
      {{"--cpuprofile", "/nonexistent/cpu.out", "stateSnapshot"},
       "Fatal: --cpuprofile: open /nonexistent/cpu.out: No such file or directory\n"},
      {{"--trace", "/nonexistent/run.trace", "stateSnapshot"}, "Fatal: --trace: "},
      // The path form that --debug prints, and the bare name, are taken.
      {{"--backtrace", "core/genesis.cpp:145", "stateless", "--blockSource", "nosuch"},
       "Fatal: no such block source: nosuch "},
      {{"--backtrace", "genesis.cpp:145", "stateless", "--blockSource", "nosuch"},
       "Fatal: no such block source: nosuch "},
  };
  for (const Case& c : cases) {
    Result r = RunState(c.args);
    EXPECT_EQ(r.status, 1) << c.args[1];
    // Drops what was printed before the fatal line. find gives npos when there is none, and substr
    // throws for a position past the end; min turns that into an empty text, and the prefix check
    // then fails with the output shown.
    const std::string line = r.out.substr(std::min(r.out.find("Fatal: "), r.out.size()));
    EXPECT_EQ(line.rfind(c.out, 0), 0u) << r.out;
    EXPECT_EQ(Count(line, "\n"), 1u) << r.out;
    EXPECT_EQ(r.err.find("backtrace:"), std::string::npos) << r.err;
  }
}

TEST(StateGenesis, BadFilesAreFatalBeforeAnyCommand) {
  TempDir dir;
  fs::path bad = dir.path() / "bad.json";
  std::ofstream(bad) << "{\"config\": 5}";
  fs::path notJson = dir.path() / "text.json";
  std::ofstream(notJson) << "not json";
  struct Case {
    std::string path, want;
  } cases[] = {
      {(dir.path() / "missing.json").string(), "Fatal: Failed to read genesis file: "},
      // Opens, but cannot be read.
      {dir.path().string(), "Fatal: Failed to read genesis file: read "},
      {bad.string(), "Fatal: invalid genesis file: "},
      {notJson.string(), "Fatal: invalid genesis file: "},
  };
  for (const Case& c : cases) {
    for (const char* command : {"gasLimits", "stateSnapshot"}) {
      Result r = RunState({"--genesis", c.path, command}, {{"TMPDIR", dir.path().string()}});
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err.rfind(c.want, 0), 0u) << r.err;
      EXPECT_EQ(r.out, r.err) << "separate files both get the line";
      EXPECT_EQ(Count(r.out, "\n"), 1u);
      // gasLimits makes this folder when it runs, even without a remote database, so its absence
      // shows that the genesis file is read before the command starts. The folder is shared by all
      // runs of the loop, which works because none of them may create it.
      EXPECT_FALSE(fs::exists(dir.path() / "ferrox_reports")) << "the command ran";
    }
  }
  // A good file lets the command run.
  fs::path good = dir.path() / "good.json";
  std::ofstream(good) << R"({"config":{"chainId":5},"gasLimit":"0x1388","difficulty":"0x1","alloc":{}})";
  Result r = RunState({"stateSnapshot", "--genesis", good.string()});
  // The command's own complaint is the proof here: it comes after the genesis file was accepted.
  // The flag also stands behind the command name this time.
  EXPECT_EQ(r.out, "Fatal: chain database chaindata does not exist (give its path with --chaindata)\n");
}

TEST(StateFatal, OneSharedFileGetsTheLineOnce) {
  // The last argument sends both streams to one file. The line that separate files get once per
  // stream must then appear a single time.
  Result r = RunState({"--genesis", "/nonexistent/genesis.json", "stateSnapshot"}, {}, true);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Count(r.out, "Fatal: Failed to read genesis file: "), 1u) << r.out;
  EXPECT_EQ(Count(r.out, "\n"), 1u) << r.out;
}

// A remote database served from this process for the reporters of the
// binary: an in-memory store with the head header and the headers given.
class ServedChain {
 public:
  // Headers 0..n-1 with gas limits 1000 + number, all canonical; head n-1.
  explicit ServedChain(uint64_t n, bool withHead = true) {
    namespace dbutils = ::state::common::dbutils;
    ::state::birch::Options o;
    o.MemOnly = true;
    store_ = ::state::birch::DB::Open("state-test-remote", 0600, &o).first;
    // Writes one entry in a transaction of its own, making the bucket when it is not there yet, so
    // callers need not care which entry comes first.
    auto put = [&](std::string_view bucket, ByteView key, ByteView value) {
      store_->Update([&](::state::birch::Tx& tx) -> ::state::common::errors::Error {
        auto [b, err] = tx.CreateBucketIfNotExists(ByteView(reinterpret_cast<const uint8_t*>(bucket.data()), bucket.size()), false);
        if (err) return err;
        return b->Put(key, value);
      });
    };
    for (uint64_t i = 0; i < n; ++i) {
      ::state::core::types::Header h;
      h.Number = ::state::common::math::BigInt(i);
      h.GasLimit = 1000 + i;
      // Taken after Number and GasLimit are set, because the hash covers the header's fields and
      // serves as part of the keys below.
      const ::state::common::Hash hash = h.Hash();
      const ByteView hv(hash.data(), hash.size());
      // Two entries per header: the encoded header under number and hash, and the hash under the
      // number alone, which marks it as canonical.
      put(dbutils::HeaderPrefix, dbutils::HeaderKey(i, hash), ::state::rlp::EncodeToBytes(h).first);
      put(dbutils::HeaderPrefix, dbutils::HeaderHashKey(i), hv);
      // For n = 3 this holds at i = 2. The head is stored as a hash in a bucket and under a key
      // that are both named HeadHeaderKey, and the hash leads back to the number through
      // HeaderNumberPrefix. Without withHead that bucket is not made at all, which the headless
      // test relies on.
      if (withHead && i + 1 == n) {
        const std::string_view last = dbutils::HeadHeaderKey;
        put(last, ByteView(reinterpret_cast<const uint8_t*>(last.data()), last.size()), hv);
        put(dbutils::HeaderNumberPrefix, hv, dbutils::EncodeBlockNumber(i));
      }
    }
    if (n == 0) put("empty", ByteView(reinterpret_cast<const uint8_t*>("k"), 1), ByteView());
    server_ = ::state::ethdb::remote::testserver::Server::Start(store_.get()).first;
  }
  ~ServedChain() {
    // The server was started on a plain pointer to the store, so it has to go first; the members'
    // own destruction comes too late, after Close.
    server_.reset();
    store_->Close();
  }
  std::string Addr() const { return server_->Addr(); }

 private:
  using ByteView = std::span<const uint8_t>;
  std::unique_ptr<::state::birch::DB> store_;
  std::unique_ptr<::state::ethdb::remote::testserver::Server> server_;
};

TEST(StateReports, PrefixUnderTmpdirOrTmp) {
  TempDir dir;
  const std::string date = Today();
  // Without a remote database the progress store is opened and nothing more.
  Result r = RunState({"gasLimits"}, {{"TMPDIR", dir.path().string()}});
  EXPECT_EQ(r.out,
            "Fatal: no remote database given: run with --remote-db-addr host:port of its server\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(fs::exists(dir.path() / "ferrox_reports" / (date + "_gl")));
  struct stat st;
  ASSERT_EQ(stat((dir.path() / "ferrox_reports").c_str(), &st), 0);
  // The mask can be read just by setting it, so it is set to 0 and put back at once. The child
  // inherits it, and the modes below follow: with 022 the folder has 0770 & ~022 = 0750 and the
  // file 0600.
  mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0770 & ~mask);
  ASSERT_EQ(stat((dir.path() / "ferrox_reports" / (date + "_gl")).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600 & ~mask);

  ServedChain served(0);
  r = RunState({"stateGrowth", "--remote-db-addr", served.Addr()}, {{"TMPDIR", dir.path().string()}});
  EXPECT_TRUE(fs::exists(dir.path() / "ferrox_reports" / (date + "_sg")));

  // Without TMPDIR the folder is under /tmp.
  fs::path inTmp = fs::path("/tmp/ferrox_reports") / (date + "_gl");
  // This file lies outside the test's folder and may belong to a real run of the same day, so it
  // is removed below just when it was not there before.
  bool existed = fs::exists(inTmp);
  r = RunState({"gasLimits"}, {{"TMPDIR", ""}});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_TRUE(fs::exists(inTmp));
  if (!existed) fs::remove(inTmp);

  // A folder that cannot be made is fatal.
  std::ofstream(dir.path() / "plainfile") << "x";
  // TMPDIR names a plain file, beneath which no folder can be made, whatever rights the user has.
  r = RunState({"gasLimits"}, {{"TMPDIR", (dir.path() / "plainfile").string()}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.find("Processing started"), std::string::npos);
}

TEST(StateReports, RunOverARemoteDatabase) {
  TempDir dir;
  ServedChain served(3);
  Result r = RunState({"gasLimits", "--remote-db-addr", served.Addr()}, {{"TMPDIR", dir.path().string()}});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // Compared as a prefix, since the memory figures after HeapInuse differ from run to run. Headers
  // 0, 1 and 2 make the three blocks.
  EXPECT_EQ(r.out.rfind("Processing started...\nPreloading block numbers...\nPreloaded: 3\n"
                        "Finish processing 3 blocks\nHeapInuse: ", 0),
            0u)
      << r.out;

  // A reporter's fatal stop: one line, on both streams, status 1.
  ServedChain headless(2, false);
  r = RunState({"stateGrowth", "--remote-db-addr", headless.Addr()}, {{"TMPDIR", dir.path().string()}});
  EXPECT_EQ(r.status, 1);
  // Standard output is compared whole, while standard error may carry log lines ahead of the fatal
  // one, so just its end is checked.
  EXPECT_EQ(r.out, "Processing started...\nFatal: bucket LastHeader not found\n");
  EXPECT_TRUE(r.err.ends_with("\nFatal: bucket LastHeader not found\n")) << r.err;
}

// Runs argv (binary first) in dir with env set and out and err going to
// files there, sends SIGINT once ready shows on out, and returns the exit
// status (-1 when it did not end by itself).
int Interrupted(const std::vector<std::string>& argv, const TempDir& dir, const std::string& ready,
                const std::map<std::string, std::string>& env = {}) {
  fs::path outPath = dir.path() / "out", errPath = dir.path() / "err";
  pid_t pid = fork();
  if (pid == 0) {
    dup2(open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
    dup2(open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
    if (chdir(dir.path().c_str()) != 0) _exit(126);
    // Unlike in RunState, an empty value here sets an empty variable and does not unset it.
    for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  // Polls the output file up to 1000 times with pauses of 10 ms, about ten seconds in all, and
  // stops as soon as the text shows. A signal sent earlier could hit the child before it has begun
  // its work.
  for (int i = 0; i < 1000 && Slurp(outPath).find(ready) == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // EXPECT lets the function go on, so a child that did not get ready in time is still signalled
  // and waited for.
  EXPECT_NE(Slurp(outPath).find(ready), std::string::npos);
  kill(pid, SIGINT);
  int st = 0;
  waitpid(pid, &st, 0);
  // Death by the signal gives -1, so a program that does not catch SIGINT cannot pass for one that
  // shut down with a status of its own.
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// An interrupt cancels the context the reporter waits under (here for a
// server that never answers): it stops with the context's error.
TEST(StateReports, InterruptStopsAWaitingReporter) {
  TempDir dir;
  EXPECT_EQ(Interrupted({STATE_BINARY, "gasLimits", "--remote-db-addr", "127.0.0.1:1"}, dir, "Processing started",
                        {{"TMPDIR", dir.path().string()}}),
            1);
  EXPECT_EQ(Slurp(dir.path() / "out"), "Processing started...\nFatal: context canceled\n");
  EXPECT_EQ(Count(Slurp(dir.path() / "err"), "Got interrupt, shutting down..."), 1u) << Slurp(dir.path() / "err");
}

TEST(StateSignals, OneInterruptIsLoggedOncePerWatcher) {
  for (int watchers : {1, 2}) {
    TempDir dir;
    EXPECT_EQ(Interrupted({WATCH_CHILD, std::to_string(watchers)}, dir, "ready"), 0);
    EXPECT_EQ(Slurp(dir.path() / "out"), "ready\ndone\n");
    // One signal must reach both watchers: were it used up by the first, two watchers would still
    // give a single notice. The cast avoids comparing signed with unsigned.
    EXPECT_EQ(Count(Slurp(dir.path() / "err"), "Got interrupt, shutting down..."), size_t(watchers))
        << Slurp(dir.path() / "err");
  }
}

}  // namespace
