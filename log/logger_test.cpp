// Records built by loggers: context normalisation, child routing, call sites
// and the end of the process on Crit.
#include "log/logger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "log/format.h"
#include "log/glog.h"
#include "log/testing.h"

namespace state::log {
namespace {

// Counts how often it is turned into a log value.
struct Costly {
  // Shared by the whole test process, so a test that checks the count sets it back to zero first.
  static inline std::atomic<int> conversions{0};
};

}  // namespace

// A specialisation has to live in the namespace of its primary template, which the unnamed
// namespace is not, and has to be declared before the first call that logs a Costly.
template <>
struct ValueConverter<Costly> {
  static LogValue Convert(const Costly&) {
    // LogValue's converting constructor gets here through its ValueConverter branch, so the count
    // rises once for each argument that is really converted.
    ++Costly::conversions;
    return "costly";
  }
};

namespace {

using ::testing::ElementsAre;

// The texts of a value list, for compact comparisons.
std::vector<std::string> Texts(const std::vector<LogValue>& ctx) {
  std::vector<std::string> out;
  // Text is taken as it stands, past the formatter, so a message with blanks compares as plain
  // text; other values go through it, which turns the integer 1 into "1".
  for (const LogValue& v : ctx) out.push_back(v.Text() ? *v.Text() : formatLogfmtValue(v, false));
  return out;
}

class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetClock(&clock_);
    Root().SetHandler(capture_.Handler());
  }
  // The root logger and the clock outlive the fixture, while the handler and clock they were given
  // point into its members. Both must be let go here, before those members are destroyed.
  void TearDown() override {
    Root().SetHandler(DiscardHandler());
    SetClock(nullptr);
  }
  testing::FixedClock clock_;
  testing::Capture capture_;
};

TEST(NormalizeTest, Cases) {
  const std::string odd = "Normalized odd number of arguments by adding nil";
  struct Case {
    std::string name;
    std::vector<LogValue> in;
    // Flat key and value texts. The length stays even: an odd list of three becomes six, because
    // nil completes the last pair and the LOG15_ERROR pair follows.
    std::vector<std::string> want;
  } cases[] = {
      {"empty", {}, {}},
      {"even list unchanged", {"a", 1, "b", "x"}, {"a", "1", "b", "x"}},
      {"lone non-Ctx value", {"a"}, {"a", "nil", "LOG15_ERROR", odd}},
      {"odd list", {"a", 1, "b"}, {"a", "1", "b", "nil", "LOG15_ERROR", odd}},
      {"lone Ctx is flattened in key order", {Ctx{{"b", 2}, {"a", 1}}}, {"a", "1", "b", "2"}},
      {"lone empty Ctx", {Ctx{}}, {}},
      {"Ctx beside other values is a value", {"m", Ctx{{"a", 1}}}, {"m", "map[a:1]"}},
  };
  for (Case& c : cases) EXPECT_EQ(Texts(normalize(c.in)), c.want) << c.name;
}

TEST(NormalizeTest, NewContextCopiesThePrefix) {
  std::vector<LogValue> prefix{"a", 1};
  prefix.reserve(16);  // room to append in place would be a fault
  auto out = newContext(prefix, {"b"});
  EXPECT_EQ(prefix.size(), 2u);
  // The suffix of one entry grows to four when normalised, so with the two of the prefix there are
  // six.
  EXPECT_THAT(Texts(out), ElementsAre("a", "1", "b", "nil", "LOG15_ERROR",
                                      "Normalized odd number of arguments by adding nil"));
}

TEST_F(LoggerTest, RecordFields) {
  Info("hello", "k", 1);
  auto rs = capture_.Records();
  ASSERT_EQ(rs.size(), 1u);
  EXPECT_EQ(rs[0].lvl, LvlInfo);
  EXPECT_EQ(rs[0].msg, "hello");
  EXPECT_EQ(rs[0].time, (Time{testing::GoldenInstant(), std::chrono::seconds(0)}));
  EXPECT_THAT(Texts(rs[0].ctx), ElementsAre("k", "1"));
  EXPECT_EQ(rs[0].key_names.time, "t");
  EXPECT_EQ(rs[0].key_names.msg, "msg");
  EXPECT_EQ(rs[0].key_names.lvl, "lvl");
  EXPECT_EQ(rs[0].key_names.ctx, "ctx");
}

// Covers the package-level functions first and then the same levels through a child. Crit is left
// to the death tests because it ends the process.
TEST_F(LoggerTest, EachOperationWritesItsLevel) {
  auto l = New();
  Trace("t");
  Debug("d");
  Info("i");
  Warn("w");
  Error("e");
  l->Trace("t");
  l->Debug("d");
  l->Info("i");
  l->Warn("w");
  l->Error("e");
  std::vector<Lvl> got;
  for (const Record& r : capture_.Records()) got.push_back(r.lvl);
  EXPECT_THAT(got, ElementsAre(LvlTrace, LvlDebug, LvlInfo, LvlWarn, LvlError, LvlTrace, LvlDebug,
                               LvlInfo, LvlWarn, LvlError));
}

TEST_F(LoggerTest, CallSiteNamesTheCaller) {
  // The expected numbers hold only while each call stands directly below its __LINE__ + 1; a line
  // put between them makes the check fail.
  const uint32_t pkg_line = __LINE__ + 1;
  Info("package-level");
  auto child = New("c", 1);
  const uint32_t child_line = __LINE__ + 1;
  child->Warn("child");
  const uint32_t root_line = __LINE__ + 1;
  Root().Debug("root method");
  auto rs = capture_.Records();
  ASSERT_EQ(rs.size(), 3u);
  const uint32_t lines[] = {pkg_line, child_line, root_line};
  for (size_t i = 0; i < rs.size(); ++i) {
    EXPECT_STREQ(rs[i].call.file, "log/logger_test.cpp");
    EXPECT_EQ(rs[i].call.line, lines[i]);
    EXPECT_EQ(rs[i].call.Short(), "logger_test.cpp:" + std::to_string(lines[i]));
    EXPECT_EQ(rs[i].call.Qualified(), "state/log/logger_test.cpp:" + std::to_string(lines[i]));
  }
  // Compilers spell function names differently, some with the full signature, so only the test's
  // name, which googletest builds into the class it generates, is looked for.
  EXPECT_THAT(rs[0].call.function, ::testing::HasSubstr("CallSiteNamesTheCaller"));
}

TEST_F(LoggerTest, ChildContextOrder) {
  auto child = New("a", 1);
  auto grandchild = child->New("b", 2);
  // The grandchild logs first, so the child's later record, which lacks "b", also shows that
  // deriving a logger and logging through it leave the parent's context alone.
  grandchild->Info("m", "c", 3);
  child->Info("m", "d", 4);
  auto rs = capture_.Records();
  ASSERT_EQ(rs.size(), 2u);
  EXPECT_THAT(Texts(rs[0].ctx), ElementsAre("a", "1", "b", "2", "c", "3"));
  EXPECT_THAT(Texts(rs[1].ctx), ElementsAre("a", "1", "d", "4"));
}

TEST_F(LoggerTest, ChildWithOddContextCarriesTheNormalisedPair) {
  // Info passes no arguments, so all four entries come from the context given to New.
  New("lonely")->Info("m");
  auto rs = capture_.Records();
  ASSERT_EQ(rs.size(), 1u);
  EXPECT_THAT(Texts(rs[0].ctx), ElementsAre("lonely", "nil", "LOG15_ERROR",
                                            "Normalized odd number of arguments by adding nil"));
}

TEST_F(LoggerTest, ChildMadeEarlierFollowsTheRootsNewHandler) {
  auto child = New("c", 1);
  auto grandchild = child->New("g", 2);
  // This capture is destroyed before TearDown resets the root, so nothing may log between the end
  // of the body and that reset.
  testing::Capture later;
  Root().SetHandler(later.Handler());
  child->Info("after");
  grandchild->Info("after");
  EXPECT_TRUE(capture_.Records().empty());
  EXPECT_EQ(later.Records().size(), 2u);
}

TEST_F(LoggerTest, SetHandlerOnChildChangesOnlyTheChild) {
  auto child = New("c", 1);
  auto sibling = New("s", 1);
  auto grandchild = child->New("g", 1);
  testing::Capture own;
  // The grandchild already exists at this point, so its record arriving in own shows that it looks
  // the handler up through its parent when it logs. The sibling and the root still reach capture_,
  // which gives two records on each side.
  child->SetHandler(own.Handler());
  child->Info("child");
  grandchild->Info("grandchild");  // routes through the child's cell
  sibling->Info("sibling");
  Info("root");
  EXPECT_EQ(own.Records().size(), 2u);
  EXPECT_EQ(capture_.Records().size(), 2u);
}

TEST_F(LoggerTest, GetHandlerReturnsWhatWasSet) {
  HandlerPtr h = DiscardHandler();
  auto child = New();
  child->SetHandler(h);
  // Compares identity, and the child would otherwise report something that leads to capture_, so
  // equality can only come from the SetHandler call.
  EXPECT_EQ(child->GetHandler(), h);
}

TEST_F(LoggerTest, FilteredCallConvertsNothing) {
  Costly::conversions = 0;
  auto glog = NewGlogHandler(capture_.Handler());
  // Debug and Trace are now ruled out by level alone, before their arguments become log values;
  // that is why the count is still zero after both calls.
  glog->Verbosity(LvlInfo);
  Root().SetHandler(glog);
  Debug("dropped", "v", Costly{});
  New("k", 1)->Trace("dropped", "v", Costly{});
  EXPECT_EQ(Costly::conversions, 0);
  Info("kept", "v", Costly{});
  EXPECT_EQ(Costly::conversions, 1);
  EXPECT_EQ(capture_.Records().size(), 1u);
  // With patterns in force the filter cannot decide from the level alone.
  ASSERT_FALSE(glog->Vmodule("nowhere=5"));
  // The pattern names no file used here, yet the record has to be built before that is known. The
  // conversion count therefore goes from 1 to 2 while the captured records stay at 1.
  Debug("dropped by pattern", "v", Costly{});
  EXPECT_EQ(Costly::conversions, 2);
  EXPECT_EQ(capture_.Records().size(), 1u);
}

TEST_F(LoggerTest, DiscardedCallConvertsNothing) {
  Costly::conversions = 0;
  Root().SetHandler(DiscardHandler());
  // Uses a severe level on purpose: the conversion is skipped because the handler discards
  // everything, not because of a verbosity threshold.
  Error("dropped", "v", Costly{});
  EXPECT_EQ(Costly::conversions, 0);
}

using LoggerDeathTest = LoggerTest;

TEST_F(LoggerDeathTest, CritEndsTheProcessEvenWhenDiscarded) {
  // The threadsafe style runs the test binary again for each death statement instead of continuing
  // in a plain fork, so SetUp also runs in that new process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Root().SetHandler(DiscardHandler());
        Crit("boom");
      },
      ::testing::ExitedWithCode(1), "");
  // The handler change above happened in the other process, so here the root still has capture_'s
  // handler. This checks that Crit exits through a child logger too.
  EXPECT_EXIT(New("c", 1)->Crit("child boom"), ::testing::ExitedWithCode(1), "");
}

TEST_F(LoggerDeathTest, CritWritesItsLineAndSkipsExitHandlers) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The two outputs pull in opposite directions: text pending in stdout must come out, while the
  // atexit callback must not run. A plain exit would print both, and an immediate _exit without a
  // flush would lose the pending text.
  EXPECT_EXIT(
      {
        std::atexit([] { std::fputs("exit handlers ran\n", stderr); });
        // Buffered standard output (sent to the captured stream) must be flushed.
        std::fflush(stdout);
        dup2(STDERR_FILENO, STDOUT_FILENO);
        std::fputs("pending output", stdout);
        auto glog = NewGlogHandler(StreamHandler(FdWriter(2), TerminalFormat(false)));
        glog->Verbosity(LvlInfo);
        Root().SetHandler(glog);
        Crit("Fatal condition", "code", 7);
      },
      ::testing::ExitedWithCode(1),
      ::testing::AllOf(::testing::HasSubstr("CRIT [12-24|21:30:05.123] Fatal condition"),
                       ::testing::HasSubstr("code=7"), ::testing::HasSubstr("pending output"),
                       ::testing::Not(::testing::HasSubstr("exit handlers ran"))));
}

}  // namespace
}  // namespace state::log
