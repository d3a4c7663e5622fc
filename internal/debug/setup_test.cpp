// The pre-run and post-run steps with a fake flag set, and the profiling
// service's start and stop rules.
#include "internal/debug/setup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "internal/debug/handler.h"
#include "internal/debug/profiles.h"
#include "internal/debug/test_support.h"
#include "log/glog.h"

namespace state::internal::debug {
namespace {

namespace fs = std::filesystem;
using common::errors::Error;

// A file that cannot be opened reads as an empty string, so a missing output file shows up as a
// failed comparison or JSON parse in the calling test.
std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A home folder of the test's own, set in HOME for the test.
class SetupTest : public ::testing::Test {
 protected:
  // The root logger is put back to discarding before each test. The tests rely on this: whether
  // the root handler equals Glogger() tells them if SetupCobra got as far as installing it.
  void SetUp() override {
    log::Root().SetHandler(log::DiscardHandler());
    // The process id keeps test processes that run side by side apart. Tests within one process
    // reuse the same path, which TearDown empties in between.
    home_ = fs::temp_directory_path() / ("debug_home_" + std::to_string(getpid()));
    fs::create_directories(home_);
    const char* old = std::getenv("HOME");
    savedHome_ = old ? old : "";
    // Paths beginning with "~/" in the tests resolve through HOME, so this is what makes them land
    // in home_.
    setenv("HOME", home_.c_str(), 1);
    // With a list set, a backtrace location must name one of these two files: "nosuch.cpp" is
    // refused and "genesis.cpp" is taken.
    SetSourceFiles({"internal/debug/setup.cpp", "core/genesis.cpp"});
  }
  void TearDown() override {
    SetSourceFiles({});
    // Handler() is shared by the tests, so a profile or trace left running would make the next
    // start fail with ErrCPUProfiling or ErrTracing. It is stopped before its folder is removed.
    Exit();
    setenv("HOME", savedHome_.c_str(), 1);
    fs::remove_all(home_);
  }
  fs::path home_;
  std::string savedHome_;
};

TEST_F(SetupTest, DefaultsChangeNothingVisible) {
  // Made before SetupCobra, so that it also sees lines logged during the step itself.
  debugtest::GloggerCapture logs;
  FlagValues flags = FlagValues::Defaults();
  ASSERT_FALSE(SetupCobra(flags));
  EXPECT_EQ(log::Root().GetHandler(), Glogger());
  EXPECT_TRUE(Glogger()->MayPass(log::LvlInfo));
  EXPECT_FALSE(Glogger()->MayPass(log::LvlDebug));
  EXPECT_EQ(MemProfileRate(), 512 * 1024);
  EXPECT_EQ(BlockProfileRate(), 0);
  // The stop calls serve as probes: their "not running" errors show that empty file names started
  // neither a profile nor a trace.
  EXPECT_EQ(Handler().StopCPUProfile(), ErrCPUNotProfiling);
  EXPECT_EQ(Handler().StopExecTrace(), ErrNotTracing);
  EXPECT_TRUE(logs.Lines().empty());
}

// Each case changes a single flag from its default, so the exact message can only come from that
// flag's own check.
TEST_F(SetupTest, BadFlagsFailBeforeAnythingIsInstalled) {
  struct Case {
    const char* name;
    const char* flag;
    FlagValue value;
    std::string want;
  } cases[] = {
      {"vmodule without =", "vmodule", std::string("foo"),
       "--vmodule \"foo\": expect comma-separated list of filename=N"},
      {"backtrace without line", "backtrace", std::string("block"),
       "--backtrace \"block\": expect file:234"},
      {"backtrace in a file of no such name", "backtrace", std::string("nosuch.cpp:3"),
       "--backtrace \"nosuch.cpp:3\": no such source file in this build"},
      {"backtrace in a folder without that file", "backtrace", std::string("log/setup.cpp:3"),
       "--backtrace \"log/setup.cpp:3\": no such source file in this build"},
      {"negative verbosity", "verbosity", int64_t{-1}, "invalid verbosity -1: must be 0 or more"},
      {"verbosity of another kind", "verbosity", std::string("3"),
       "flag \"verbosity\" is text, not integer"},
      {"debug of another kind", "debug", int64_t{1}, "flag \"debug\" is integer, not boolean"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A capture per case, because its destructor returns the root logger to discarding. The
    // handler check below then starts from the same state for each case.
    debugtest::GloggerCapture logs;
    FlagValues flags = FlagValues::Defaults();
    flags.Set(c.flag, c.value);
    Error err = SetupCobra(flags);
    EXPECT_EQ(err.Message(), c.want);
    EXPECT_NE(log::Root().GetHandler(), Glogger());
    EXPECT_TRUE(logs.Lines().empty());
  }
}

// Accepted spellings are the listed path, the same path after "./", and the bare file name, with
// blanks allowed around name and line. Once a folder is given it has to match too, which is why
// "log/setup.cpp:3" fails in the test above.
TEST_F(SetupTest, BacktraceNamesASourceFileByPathOrName) {
  for (const char* location : {"internal/debug/setup.cpp:3", "./core/genesis.cpp:145",
                               " setup.cpp : 3", "genesis.cpp:1"}) {
    FlagValues flags = FlagValues::Defaults();
    flags.Set("backtrace", std::string(location));
    EXPECT_FALSE(SetupCobra(flags)) << location;
  }
}

TEST_F(SetupTest, MissingFlagIsAnError) {
  std::vector<Flag> defs = Flags;
  // Works on a copy, so the package's Flags stay whole for the other tests. pprofport is read in
  // the last group of flags, so this error arises after glogger has been installed.
  std::erase_if(defs, [](const Flag& f) { return f.Name == "pprofport"; });
  FlagValues flags = FlagValues::Defaults(defs);
  EXPECT_EQ(SetupCobra(flags).Message(), "flag \"pprofport\" is not defined");
}

TEST_F(SetupTest, CPUProfileInHomeFolder) {
  debugtest::GloggerCapture logs;
  FlagValues flags = FlagValues::Defaults();
  // The doubled and trailing slashes are dropped when the file is opened, giving prof/cpu.out,
  // while the log lines below repeat the flag's text unchanged.
  flags.Set("cpuprofile", std::string("~/prof//cpu.out/"));
  // The folder has to exist beforehand; a profile in a missing folder is an error, as
  // UncreatableFilesFailTheStep shows.
  fs::create_directories(home_ / "prof");
  ASSERT_FALSE(SetupCobra(flags));
  EXPECT_EQ(Handler().StartCPUProfile("~/again.out"), ErrCPUProfiling);
  // The second start is refused before its file is created, so a refusal leaves nothing behind on
  // disk.
  EXPECT_FALSE(fs::exists(home_ / "again.out"));

  // volatile keeps the loop from being optimised away.
  volatile uint64_t spin = 0;  // something for the profiler to sample
  for (uint64_t i = 0; i < 50'000'000; ++i) spin = spin + i;

  Exit();
  Exit();  // finds nothing in progress and says nothing
  EXPECT_EQ(Handler().StopCPUProfile(), ErrCPUNotProfiling);
  EXPECT_GT(fs::file_size(home_ / "prof" / "cpu.out"), 0u);
  std::vector<std::string> want = {
      "lvl=info msg=\"CPU profiling started\" dump=~/prof//cpu.out/",
      "lvl=info msg=\"Done writing CPU profile\" dump=~/prof//cpu.out/",
  };
  // Comparing the whole list also proves that the refused start and the second Exit logged
  // nothing.
  EXPECT_EQ(logs.Lines(), want);
}

TEST_F(SetupTest, ExecutionTrace) {
  debugtest::GloggerCapture logs;
  FlagValues flags = FlagValues::Defaults();
  flags.Set("trace", std::string("~/run.trace"));
  ASSERT_FALSE(SetupCobra(flags));
  EXPECT_EQ(Handler().StartExecTrace("~/other.trace"), ErrTracing);
  Exit();
  EXPECT_EQ(Handler().StopExecTrace(), ErrNotTracing);

  // Parsing works only after Exit, since the closing brackets of the document are written when the
  // trace stops.
  auto doc = nlohmann::json::parse(Slurp(home_ / "run.trace"));
  std::vector<std::string> instants;
  for (const auto& ev : doc["traceEvents"]) {
    // Thread names are recorded as "M" events among these, so only the "i" events are picked out.
    if (ev["ph"] == "i") instants.push_back(ev["name"]);
  }
  EXPECT_EQ(instants, (std::vector<std::string>{"trace started", "trace stopped"}));
  ASSERT_EQ(logs.Lines().size(), 2u);
  EXPECT_EQ(logs.Lines()[0], "lvl=info msg=\"Execution tracing started\" dump=~/run.trace");
}

TEST_F(SetupTest, UncreatableFilesFailTheStep) {
  debugtest::GloggerCapture logs;
  FlagValues flags = FlagValues::Defaults();
  // "absent" is never created, so opening the file fails.
  flags.Set("cpuprofile", (home_ / "absent" / "cpu.out").string());
  Error err = SetupCobra(flags);
  EXPECT_NE(err.Message().find("No such file or directory"), std::string::npos) << err.Message();
  EXPECT_EQ(Handler().StopCPUProfile(), ErrCPUNotProfiling);

  // The trace, started first, keeps running when the CPU profile then fails.
  flags.Set("trace", std::string("~/kept.trace"));
  // flags still holds the bad cpuprofile, so this second run starts the trace and then fails.
  EXPECT_TRUE(SetupCobra(flags));
  // Stopping without an error proves that the trace was still running; the failed step did not
  // undo it.
  EXPECT_FALSE(Handler().StopExecTrace());
}

TEST_F(SetupTest, WrittenProfiles) {
  debugtest::GloggerCapture logs;
  // SetupCobra is not run here, so the test installs glogger and sets its level itself; otherwise
  // the root logger would discard the lines.
  log::Root().SetHandler(Glogger());
  Glogger()->Verbosity(log::LvlInfo);
  ASSERT_FALSE(Handler().WriteMemProfile("~/heap.pb.gz"));
  EXPECT_EQ(Slurp(home_ / "heap.pb.gz"), EmptyProfile());
  EXPECT_TRUE(Handler().WriteBlockProfile((home_ / "absent" / "b").string()));
  ASSERT_EQ(logs.Lines().size(), 2u);
  EXPECT_EQ(logs.Lines()[0],
            "lvl=info msg=\"Writing profile records\" count=0 type=heap dump=~/heap.pb.gz");
}

TEST_F(SetupTest, TimedProfilesUseTheHandlersSleep) {
  std::vector<std::chrono::seconds> slept;
  // The injected sleep records the requested 7 seconds instead of waiting, and gives the test a
  // point to look at the profiler halfway through.
  HandlerT h([&](std::chrono::seconds s) {
    slept.push_back(s);
    // The fraction is read by passing -1: 1 during the sleep, 0 once MutexProfile has returned.
    EXPECT_EQ(SetMutexProfileFraction(-1), 1);  // on while it sleeps
  });
  ASSERT_FALSE(h.MutexProfile((home_ / "mutex").string(), 7));
  EXPECT_EQ(SetMutexProfileFraction(-1), 0);
  EXPECT_EQ(slept, std::vector<std::chrono::seconds>{std::chrono::seconds(7)});
  // The result is the previous setting, so setting 50 yields 100.
  EXPECT_EQ(h.SetGCPercent(50), 100);
}

// "dumb2" guards against matching by prefix, and the null cases against comparing an unset TERM as
// a string.
TEST(UseColour, TerminalAndTerm) {
  struct Case {
    bool terminal;
    const char* term;
    bool want;
  } cases[] = {
      {true, "xterm-256color", true}, {true, nullptr, true}, {true, "", true},
      {true, "dumb", false},          {true, "dumb2", true}, {false, "xterm", false},
      {false, nullptr, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UseColour(c.terminal, c.term), c.want)
        << c.terminal << " " << (c.term ? c.term : "(unset)");
  }
}

}  // namespace
}  // namespace state::internal::debug
