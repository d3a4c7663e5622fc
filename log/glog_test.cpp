// The verbosity filter: global level, module patterns and backtrace location.
#include "log/glog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "log/testing.h"

namespace state::log {
namespace {

using testing::MakeRecord;

// Runs records through a GlogHandler whose target is an in-memory capture, and judges each one by
// whether the capture grew. A record is built from a level, a file and a line, the inputs on which
// the filter decides. Tests usually set the global level to Info first, so a Debug or Trace record
// can get through only by a module pattern or the backtrace location. Where MayPass is checked
// too, it must agree with the global level or admit that a closer look at the record is needed.
Record At(Lvl lvl, const char* file, uint32_t line = 10) {
  Record r = MakeRecord(lvl, "m");
  r.call = CallSite{file, "f", line, 1};
  return r;
}

class GlogTest : public ::testing::Test {
 protected:
  // The filter takes its target from capture_, so capture_ has to be declared before glog_:
  // members are initialised in declaration order.
  GlogTest() : glog_(NewGlogHandler(capture_.Handler())) {}
  // True when the record reached the target.
  bool Passes(Record r) {
    // Counting before and after lets one capture serve many probes in a test. The record is taken
    // by value because Log may rewrite its level and message in place.
    size_t before = capture_.Records().size();
    EXPECT_FALSE(glog_->Log(r));
    return capture_.Records().size() > before;
  }
  testing::Capture capture_;
  GlogHandlerPtr glog_;
};

TEST_F(GlogTest, StartsWithOnlyCrit) {
  // The starting verbosity is 0, so Crit (0) passes and Error (1) is already too high.
  EXPECT_TRUE(Passes(At(LvlCrit, "a/b.cpp")));
  EXPECT_FALSE(Passes(At(LvlError, "a/b.cpp")));
  EXPECT_TRUE(glog_->MayPass(LvlCrit));
  EXPECT_FALSE(glog_->MayPass(LvlError));
}

TEST_F(GlogTest, GlobalVerbosity) {
  glog_->Verbosity(LvlInfo);
  for (Lvl l : {LvlCrit, LvlError, LvlWarn, LvlInfo}) {
    EXPECT_TRUE(glog_->MayPass(l));
    EXPECT_TRUE(Passes(At(l, "a/b.cpp")));
  }
  // Debug is 4 and Trace 5, both above Info at 3. With no patterns and no location set, MayPass
  // can refuse them without seeing the record.
  for (Lvl l : {LvlDebug, LvlTrace}) {
    EXPECT_FALSE(glog_->MayPass(l));
    EXPECT_FALSE(Passes(At(l, "a/b.cpp")));
  }
}

TEST_F(GlogTest, Vmodule) {
  struct Probe {
    Lvl lvl;
    const char* file;
    bool passes;
  };
  // Each case pairs a ruleset with call sites it must or must not select. For "p2p=4",
  // net/p2p/x.cpp matches because its own folder is p2p, at whatever depth, while
  // p2p/discover/table.cpp lies one folder further down and does not. In "a.b=5" the dot is
  // literal, so axb/x.cpp stays out.
  struct Case {
    std::string rules;
    std::vector<Probe> probes;
  } cases[] = {
      {"p2p=4",
       {{LvlDebug, "p2p/server.cpp", true},
        {LvlDebug, "p2p/discover/table.cpp", false},
        {LvlTrace, "p2p/server.cpp", false},
        {LvlDebug, "p2p/peer.h", true},
        {LvlDebug, "other/p2p.cpp", false},
        {LvlDebug, "notp2p/x.cpp", false},
        {LvlDebug, "net/p2p/x.cpp", true}}},
      {"eth/*=5",
       {{LvlTrace, "eth/handler.cpp", true},
        {LvlTrace, "eth/downloader/queue.cpp", true},
        {LvlTrace, "ethdb/x.cpp", false},
        {LvlTrace, "core/eth/a/b/c.cpp", true}}},
      {"log=4", {{LvlDebug, "log/format.cpp", true}, {LvlDebug, "common/log.cpp", false}}},
      {"core/state/database.cpp=5",
       {{LvlTrace, "core/state/database.cpp", true},
        {LvlTrace, "core/state/journal.cpp", false},
        {LvlTrace, "x/core/state/database.cpp", true}}},
      {"database.cpp=4",
       {{LvlDebug, "core/state/database.cpp", true}, {LvlDebug, "db.cpp", false}}},
      {"a.b=5", {{LvlTrace, "a.b/x.cpp", true}, {LvlTrace, "axb/x.cpp", false}}},
      {" p2p = 4 ,", {{LvlDebug, "p2p/server.cpp", true}}},
      {"p2p=0,eth=4,rlp=-2",
       {{LvlDebug, "p2p/server.cpp", false},
        {LvlDebug, "eth/handler.cpp", true},
        {LvlDebug, "rlp/decode.cpp", false}}},
      {"p2p=+4", {{LvlDebug, "p2p/server.cpp", true}}},
      // The first matching pattern decides, even when a later one allows more.
      {"p2p=3,p2p/*=5", {{LvlDebug, "p2p/server.cpp", false}, {LvlTrace, "p2p/a/b.cpp", true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rules);
    // A new filter per case keeps patterns and cached levels of the previous case from deciding
    // this one.
    auto glog = NewGlogHandler(capture_.Handler());
    glog->Verbosity(LvlInfo);
    ASSERT_FALSE(glog->Vmodule(c.rules));
    glog_ = glog;
    for (const Probe& p : c.probes) {
      EXPECT_EQ(Passes(At(p.lvl, p.file)), p.passes) << p.file << " at " << String(p.lvl);
      // The second look comes from the site cache and must agree.
      EXPECT_EQ(Passes(At(p.lvl, p.file)), p.passes) << p.file << " (cached)";
    }
  }
}

TEST_F(GlogTest, VmoduleRejectsBadRulesAndKeepsThePrevious) {
  glog_->Verbosity(LvlInfo);
  ASSERT_FALSE(glog_->Vmodule("p2p=4"));
  // Some entries start with a valid rule, such as "p2p=4,eth", to show that one bad rule rejects
  // the whole set. A single blank is an error too, unlike the empty string, which clears the
  // patterns.
  for (const char* bad : {"p2p", "p2p=x", "=4", "p2p=", " = ", "a=1=2", "p2p=4,eth",
                          "eth=4,p2p=", "p2p=4.5", "p2p=99999999999", " "}) {
    EXPECT_EQ(glog_->Vmodule(bad), errVmoduleSyntax) << bad;
  }
  EXPECT_TRUE(Passes(At(LvlDebug, "p2p/server.cpp")));
  // The rejected "eth=4,p2p=" must not have installed its first half.
  EXPECT_FALSE(Passes(At(LvlDebug, "eth/handler.cpp")));
}

TEST_F(GlogTest, EmptyRulesetClearsThePatterns) {
  glog_->Verbosity(LvlInfo);
  ASSERT_FALSE(glog_->Vmodule("p2p=4"));
  // Debug is above the global level, but with patterns in force the answer depends on the call
  // site, so MayPass has to say true.
  EXPECT_TRUE(glog_->MayPass(LvlDebug));
  ASSERT_FALSE(glog_->Vmodule(""));
  EXPECT_FALSE(glog_->MayPass(LvlDebug));
  EXPECT_FALSE(Passes(At(LvlDebug, "p2p/server.cpp")));
  ASSERT_FALSE(glog_->Vmodule("p2p=0"));  // only dropped rules: off as well
  EXPECT_FALSE(glog_->MayPass(LvlDebug));
}

TEST_F(GlogTest, NewRulesForgetCachedSites) {
  glog_->Verbosity(LvlInfo);
  ASSERT_FALSE(glog_->Vmodule("p2p=5"));
  // This call stores level 5 for the site. If the entry outlived the next Vmodule, the Debug
  // record below would still pass although its rule now says 3.
  EXPECT_TRUE(Passes(At(LvlDebug, "p2p/server.cpp")));
  ASSERT_FALSE(glog_->Vmodule("p2p=3,eth=5"));
  EXPECT_FALSE(Passes(At(LvlDebug, "p2p/server.cpp")));
}

TEST_F(GlogTest, BacktraceAtRejectsBadLocations) {
  ASSERT_FALSE(glog_->BacktraceAt("server.cpp:12"));
  for (const char* bad : {"server.cpp", "server.go:12", "server.cpp:x", ":12", "server.cpp:",
                          "a.cpp:1:2", "", "server.cpp:1.5", "server.cpp:0", "server.cpp:-3"}) {
    EXPECT_EQ(glog_->BacktraceAt(bad), errTraceSyntax) << bad;
  }
  // The earlier location is still in force.
  glog_->Verbosity(LvlInfo);
  Record r = At(LvlDebug, "p2p/server.cpp", 12);
  EXPECT_TRUE(Passes(r));
}

TEST_F(GlogTest, BacktraceLocationTurnsTheRecordIntoInfoWithADump) {
  glog_->Verbosity(LvlInfo);
  ASSERT_FALSE(glog_->BacktraceAt("server.cpp:12"));
  EXPECT_TRUE(glog_->MayPass(LvlTrace));
  EXPECT_TRUE(Passes(At(LvlTrace, "p2p/server.cpp", 12)));
  // One line off the location, the ordinary level check applies again: Debug is dropped here and
  // Warn passes below, unchanged.
  EXPECT_FALSE(Passes(At(LvlDebug, "p2p/server.cpp", 13)));
  EXPECT_TRUE(Passes(At(LvlWarn, "p2p/server.cpp", 13)));
  auto rs = capture_.Records();
  ASSERT_EQ(rs.size(), 2u);
  EXPECT_EQ(rs[0].lvl, LvlInfo);
  EXPECT_THAT(rs[0].msg, ::testing::StartsWith("m\n\nthread "));
  EXPECT_THAT(rs[0].msg, ::testing::HasSubstr("\nthreads:\n"));
  // The 3 counts "m" and the two newlines before the dump, which itself may take up to the limit.
  EXPECT_LE(rs[0].msg.size(), 3 + kBacktraceDumpLimit);
  EXPECT_EQ(rs[1].msg, "m");
  EXPECT_EQ(rs[1].lvl, LvlWarn);
}

TEST_F(GlogTest, BacktraceLocationIsComparedTrimmedAndInHeaders) {
  glog_->Verbosity(LvlInfo);
  ASSERT_FALSE(glog_->BacktraceAt(" peer.h : 07 "));
  EXPECT_TRUE(Passes(At(LvlDebug, "p2p/peer.h", 7)));
}

TEST_F(GlogTest, BacktraceLocationWithAFolderNamesThatFileOnly) {
  glog_->Verbosity(LvlInfo);
  struct Case {
    const char* location;
    const char* file;
    bool fires;
  } cases[] = {
      {"core/genesis.cpp:145", "core/genesis.cpp", true},
      {"./core/genesis.cpp:145", "core/genesis.cpp", true},
      {"core/genesis.cpp:145", "cmd/genesis.cpp", false},
      {"genesis.cpp:145", "cmd/genesis.cpp", true},
      {"state/genesis.cpp:145", "genesis.cpp", false},
  };
  for (const Case& c : cases) {
    // Each call replaces the previous location, so one filter can serve all cases.
    ASSERT_FALSE(glog_->BacktraceAt(c.location)) << c.location;
    EXPECT_EQ(Passes(At(LvlDebug, c.file, 145)), c.fires) << c.location << " at " << c.file;
  }
}

TEST_F(GlogTest, PatternsOnlyAddRecords) {
  glog_->Verbosity(LvlWarn);
  ASSERT_FALSE(glog_->Vmodule("p2p=1"));
  // Warn (2) passes on the global level before patterns are consulted, so the stricter p2p=1
  // cannot hold it back.
  EXPECT_TRUE(Passes(At(LvlWarn, "p2p/server.cpp")));
}

TEST_F(GlogTest, SetHandlerChangesTheTarget) {
  testing::Capture other;
  glog_->SetHandler(other.Handler());
  glog_->Verbosity(LvlInfo);
  Record r = At(LvlInfo, "a.cpp");
  EXPECT_FALSE(glog_->Log(r));
  EXPECT_EQ(other.Records().size(), 1u);
  EXPECT_TRUE(capture_.Records().empty());
}

}  // namespace
}  // namespace state::log
