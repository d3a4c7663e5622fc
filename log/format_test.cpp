// Golden lines of the terminal and logfmt formats.
#include "log/format.h"

#include <gtest/gtest.h>

#include <chrono>

#include "log/format_internal.h"
#include "log/testing.h"

namespace state::log {
namespace {

using testing::MakeRecord;

// These tests compare whole rendered lines, byte for byte, with expected text. Column widths and
// location settings live in process-wide state, so the fixture resets them before and after each
// test. Within a test that state carries over from one Render to the next, and several cases
// depend on it. The order of their expectations is therefore part of the test.
class FormatTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::ResetFormatState(); }
  void TearDown() override { testing::ResetFormatState(); }

  static std::string Term(const Record& r, bool colour = false) {
    return TerminalFormat(colour)->Render(r);
  }
  static std::string Logfmt(const Record& r) { return LogfmtFormat()->Render(r); }
};

TEST_F(FormatTest, TerminalPlain) {
  Record r = MakeRecord(LvlInfo, "Starting pprof server", {"addr", "127.0.0.1:6060"});
  // The message has 21 characters, so 19 blanks fill the column of 40 and one more separates it
  // from the key.
  EXPECT_EQ(Term(r),
            "INFO [12-24|21:30:05.123] Starting pprof server                    "
            "addr=127.0.0.1:6060\n");
}

TEST_F(FormatTest, TerminalColourOnLevelAndKeysOnly) {
  Record r = MakeRecord(LvlInfo, "Starting pprof server", {"addr", "127.0.0.1:6060"});
  // The blank that aligns INFO lies inside the colour sequence, while the equals sign and the
  // value lie outside it.
  EXPECT_EQ(Term(r, true),
            "\x1b[32mINFO \x1b[0m[12-24|21:30:05.123] Starting pprof server                    "
            "\x1b[32maddr\x1b[0m=127.0.0.1:6060\n");
}

TEST_F(FormatTest, TerminalLevelNamesAndColours) {
  struct Case {
    Lvl lvl;
    std::string plain, coloured;
  } cases[] = {
      {LvlCrit, "CRIT ", "\x1b[35mCRIT \x1b[0m"},  {LvlError, "ERROR", "\x1b[31mERROR\x1b[0m"},
      {LvlWarn, "WARN ", "\x1b[33mWARN \x1b[0m"},  {LvlInfo, "INFO ", "\x1b[32mINFO \x1b[0m"},
      {LvlDebug, "DEBUG", "\x1b[36mDEBUG\x1b[0m"}, {LvlTrace, "TRACE", "\x1b[34mTRACE\x1b[0m"},
  };
  for (const Case& c : cases) {
    Record r = MakeRecord(c.lvl, "m");
    // With no pairs the message column is not filled, but the blank after the message remains.
    EXPECT_EQ(Term(r), c.plain + "[12-24|21:30:05.123] m \n");
    EXPECT_EQ(Term(r, true), c.coloured + "[12-24|21:30:05.123] m \n");
  }
}

TEST_F(FormatTest, TerminalMessageColumn) {
  // The accented case has 6 code points in 9 bytes. Its 34 blanks of padding would be 31 if bytes
  // were counted.
  const std::string forty(40, 'm');
  struct Case {
    std::string name;
    Record r;
    std::string want;
  } cases[] = {
      {"no pairs: no padding, one blank kept", MakeRecord(LvlInfo, "done"),
       "INFO [12-24|21:30:05.123] done \n"},
      {"40 characters: no padding", MakeRecord(LvlInfo, forty, {"k", 1}),
       "INFO [12-24|21:30:05.123] " + forty + " k=1\n"},
      {"padding counts code points", MakeRecord(LvlInfo, "héllo…", {"k", 1}),
       "INFO [12-24|21:30:05.123] héllo… " + std::string(34, ' ') + "k=1\n"},
      {"message is never quoted", MakeRecord(LvlWarn, "a \"b\"=c\n"),
       "WARN [12-24|21:30:05.123] a \"b\"=c\n \n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Term(c.r), c.want) << c.name;
}

TEST_F(FormatTest, TerminalTimeIsLocal) {
  Record r = MakeRecord(LvlInfo, "m");
  // 21:30 plus three hours is 00:30, so the day must change along with the hour.
  r.time.utc_offset = std::chrono::hours(3);  // crosses midnight
  EXPECT_EQ(Term(r), "INFO [12-25|00:30:05.123] m \n");
}

TEST_F(FormatTest, ColumnsWidenUpToFortyAndSkipTheLastPair) {
  // Each call renders a new line against the widths left by the earlier calls, and the helper cuts
  // off everything before the first pair.
  auto line = [](LogValue a, LogValue b) {
    std::string s = Term(MakeRecord(LvlInfo, "m", {"a", std::move(a), "b", std::move(b)}));
    return s.substr(s.find("a="));
  };
  // This sets column a to 2 and column b to 15, although b is last and gets no padding itself.
  EXPECT_EQ(line("xy", "long-last-value"), "a=xy b=long-last-value\n");
  EXPECT_EQ(line("wxyz", 1), "a=wxyz b=1\n");
  // The width of 4 left by wxyz gives three blanks of padding plus the separator.
  EXPECT_EQ(line("x", 1), "a=x    b=1\n");  // padded to the widest so far
  // The last pair is never padded, but still widens its column.
  EXPECT_EQ(line(1, 2), "a=1    b=2\n");
  // The fixed part ends with the blank after the message, and 39 more blanks fill the column
  // behind the single m.
  const size_t head = std::string("INFO [12-24|21:30:05.123] m ").size() + 39;
  // With b in first place its width of 15 shows: 14 blanks of padding and one separator.
  EXPECT_EQ(Term(MakeRecord(LvlInfo, "m", {"b", 2, "a", 1})).substr(head),
            "b=2" + std::string(15, ' ') + "a=1\n");
  // A 40-character value widens the column to 40; a longer one does not.
  const std::string v40(40, 'v'), v41(41, 'v');
  // The value of 41 characters is printed in full but leaves the width at 4, as the next line
  // shows.
  EXPECT_EQ(line(v41, 1), "a=" + v41 + " b=1\n");
  EXPECT_EQ(line("x", 1), "a=x    b=1\n");
  EXPECT_EQ(line(v40, 1), "a=" + v40 + " b=1\n");
  // Now the width is 40, so one character is followed by 39 blanks and the separator.
  EXPECT_EQ(line("x", 1), "a=x" + std::string(39, ' ') + " b=1\n");
}

TEST_F(FormatTest, TerminalLocationsPadToTheLongest) {
  PrintOrigins(true);
  Record a = MakeRecord(LvlInfo, "first", {"k", 1});
  a.call = CallSite{"core/state/database.cpp", "f", 57, 3};
  Record b = MakeRecord(LvlInfo, "second");
  b.call = CallSite{"log/a.cpp", "g", 5, 1};
  // This line must be rendered first. Its location has 26 characters and sets the width for the
  // 11-character location below, which gets 15 blanks.
  EXPECT_EQ(Term(a), "INFO [12-24|21:30:05.123|core/state/database.cpp:57] first" +
                         std::string(36, ' ') + "k=1\n");
  EXPECT_EQ(Term(b), "INFO [12-24|21:30:05.123|log/a.cpp:5]" + std::string(15, ' ') + " second \n");
  // The root prefix is the only trim: a file outside the tree keeps its path.
  Record c = MakeRecord(LvlInfo, "x");
  c.call = CallSite{"/usr/include/c++/12/bits/x.h", "h", 1, 1};
  // This location has 30 characters and becomes the new longest, so no blanks follow the bracket.
  EXPECT_EQ(Term(c), "INFO [12-24|21:30:05.123|/usr/include/c++/12/bits/x.h:1] x \n");
  PrintOrigins(false);
  // Switching locations off removes the whole column, including its padding.
  EXPECT_EQ(Term(b), "INFO [12-24|21:30:05.123] second \n");
}

TEST_F(FormatTest, Logfmt) {
  Record r = MakeRecord(LvlInfo, "Starting pprof server", {"addr", "127.0.0.1:6060", "n", 3});
  // The quotes count towards the width, so this message sets the msg column to 23.
  EXPECT_EQ(Logfmt(r),
            "t=2026-12-24T21:30:05+0000 lvl=info msg=\"Starting pprof server\" "
            "addr=127.0.0.1:6060 n=3\n");
  // Own fields share the column table: a shorter message is padded to the last.
  Record s = MakeRecord(LvlDebug, "short", {"n", 1.25});
  // The word short has 5 characters and needs 18 blanks to reach 23, followed by the separator.
  EXPECT_EQ(Logfmt(s),
            "t=2026-12-24T21:30:05+0000 lvl=dbug msg=short" + std::string(18, ' ') + " n=1.250\n");
  // Without pairs the message is last and unpadded.
  EXPECT_EQ(Logfmt(MakeRecord(LvlTrace, "x")), "t=2026-12-24T21:30:05+0000 lvl=trce msg=x\n");
}

TEST_F(FormatTest, LogfmtUsesRecordKeyNamesAndOwnZone) {
  Record r = MakeRecord(LvlError, "m");
  // Eight hours back from 21:30 is 13:30 on the same day, and the offset is printed with its sign.
  r.time.utc_offset = -std::chrono::hours(8);
  r.key_names.time = "time";
  r.key_names.lvl = "level";
  r.key_names.msg = "message";
  EXPECT_EQ(Logfmt(r), "time=2026-12-24T13:30:05-0800 level=eror message=m\n");
}

TEST_F(FormatTest, NonTextKeyShowsTheKeyUnderErrorName) {
  Record r = MakeRecord(LvlInfo, "m", {42, "lost", "k", "v"});
  // The pair 42 and lost takes up one slot: 42 is shown as the value, lost is dropped, and the
  // next pair is read normally.
  EXPECT_EQ(Logfmt(r), "t=2026-12-24T21:30:05+0000 lvl=info msg=m LOG15_ERROR=42 k=v\n");
  // The 40 blanks are the one after the message and 39 of padding.
  EXPECT_EQ(Term(r), "INFO [12-24|21:30:05.123] m" + std::string(40, ' ') + "LOG15_ERROR=42 k=v\n");
}

TEST_F(FormatTest, OddContextStillGivesOneLine) {
  // Records built by hand may be odd; the dangling key shows nil.
  Record r = MakeRecord(LvlInfo, "m", {"k"});
  EXPECT_EQ(Logfmt(r), "t=2026-12-24T21:30:05+0000 lvl=info msg=m k=nil\n");
}

TEST_F(FormatTest, BadLevelIsFatal) {
  Record r = MakeRecord(static_cast<Lvl>(6), "m");
  // Each death check runs its statement in a child process, so the test goes on to the next one.
  EXPECT_DEATH(Term(r), "bad level");
  EXPECT_DEATH(Logfmt(r), "bad level");
  EXPECT_DEATH(String(static_cast<Lvl>(-1)), "bad level");
  EXPECT_DEATH(AlignedString(static_cast<Lvl>(-1)), "bad level");
}

}  // namespace
}  // namespace state::log
