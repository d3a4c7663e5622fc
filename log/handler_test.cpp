// Handlers: lazy evaluation, stream output, the handler cell and concurrent
// logging.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <sstream>
#include <thread>

#include "log/format.h"
#include "log/glog.h"
#include "log/logger.h"
#include "log/testing.h"

namespace state::log {
namespace {

using testing::MakeRecord;

// Checks the handlers singly and in chains, then under several threads. Captures and small writers
// stand at the end of each chain, so a test can see which records arrived, in what form and in how
// many writes. Counters inside Lazy functions show whether and how often a value was computed. The
// threaded tests check their results after joining the logging threads, because some sinks have no
// lock of their own.
TEST(LazyHandlerTest, EvaluatesValuesNotKeys) {
  testing::Capture capture;
  auto h = LazyHandler(capture.Handler());
  int calls = 0;
  // The same kind of Lazy is placed at position 2, a key, where it must be left alone; had it run,
  // calls would be 2.
  Lazy key{[&] {
    ++calls;
    return LogValue("evaluated key");
  }};
  Record r = MakeRecord(LvlInfo, "m",
                        {"a", Lazy{[&] {
                           ++calls;
                           return LogValue(42);
                         }},
                         key, 1});
  EXPECT_FALSE(h->Log(r));
  EXPECT_EQ(calls, 1);
  auto rs = capture.Records();
  ASSERT_EQ(rs.size(), 1u);
  EXPECT_EQ(formatLogfmtValue(rs[0].ctx[1], false), "42");
  EXPECT_NE(rs[0].ctx[2].AsLazy(), nullptr);
  EXPECT_EQ(rs[0].ctx.size(), 4u);
}

TEST(LazyHandlerTest, EmptyFunctionLeavesAnErrorAndOneMarker) {
  testing::Capture capture;
  auto h = LazyHandler(capture.Handler());
  // Two empty functions must give two errors in place but a single marker pair, and the valid
  // value after them must still be evaluated.
  Record r =
      MakeRecord(LvlInfo, "m", {"a", Lazy{}, "b", Lazy{}, "c", Lazy{[] { return LogValue(1); }}});
  EXPECT_FALSE(h->Log(r));
  auto rs = capture.Records();
  ASSERT_EQ(rs.size(), 1u);
  std::vector<std::string> got;
  for (const LogValue& v : rs[0].ctx) got.push_back(formatLogfmtValue(v, false));
  EXPECT_THAT(got, ::testing::ElementsAre("a", "\"INVALID_LAZY, not func: {Fn:<nil>}\"", "b",
                                          "\"INVALID_LAZY, not func: {Fn:<nil>}\"", "c", "1",
                                          "LOG15_ERROR", "\"bad lazy\""));
}

TEST(LazyHandlerTest, OnlyWrittenRecordsAreEvaluated) {
  auto writer = std::make_shared<testing::StringWriter>();
  auto glog = NewGlogHandler(StreamHandler(writer, LogfmtFormat()));
  glog->Verbosity(LvlInfo);
  ASSERT_FALSE(glog->Vmodule("elsewhere=5"));  // the filter must look at the record
  int calls = 0;
  Lazy lz{[&] {
    ++calls;
    return LogValue("v");
  }};
  Record dropped = MakeRecord(LvlDebug, "m", {"k", lz});
  // No pattern matches this file, so the Debug record is dropped in the filter, before the lazy
  // step of the stream handler behind it.
  dropped.call = CallSite{"a/b.cpp", "f", 1, 1};
  EXPECT_FALSE(glog->Log(dropped));
  EXPECT_EQ(calls, 0);
  Record kept = MakeRecord(LvlInfo, "m", {"k", lz});
  EXPECT_FALSE(glog->Log(kept));
  EXPECT_EQ(calls, 1);
}

// Fails each write with a fixed error that the test can recognise when the handler returns it.
class FailingWriter final : public Writer {
 public:
  common::errors::Error Write(std::string_view) override { return errTraceSyntax; }
};

TEST(StreamHandlerTest, OneWritePerRecordAndWriteErrorsReturned) {
  struct CountingWriter final : Writer {
    // Keeps each call as a separate element, so a line written in two pieces would show up as an
    // extra entry.
    std::vector<std::string> writes;
    common::errors::Error Write(std::string_view b) override {
      writes.emplace_back(b);
      return {};
    }
  };
  auto w = std::make_shared<CountingWriter>();
  testing::ResetFormatState();
  auto h = StreamHandler(w, TerminalFormat(false));
  Record a = MakeRecord(LvlInfo, "one", {"k", 1});
  Record b = MakeRecord(LvlWarn, "two");
  EXPECT_FALSE(h->Log(a));
  EXPECT_FALSE(h->Log(b));
  // With context, the first key starts 41 characters after the start of the message (3 + 38).
  // Without context, one blank ends the line.
  EXPECT_THAT(w->writes, ::testing::ElementsAre(
                             "INFO [12-24|21:30:05.123] one" + std::string(38, ' ') + "k=1\n",
                             "WARN [12-24|21:30:05.123] two \n"));
  auto failing = StreamHandler(std::make_shared<FailingWriter>(), LogfmtFormat());
  EXPECT_EQ(failing->Log(a), errTraceSyntax);
  // The logger ignores it.
  auto l = New();
  l->SetHandler(failing);
  l->Info("lost");
}

TEST(StreamHandlerTest, FdWriterWritesWholeLines) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  auto h = StreamHandler(FdWriter(fds[1]), LogfmtFormat());
  Record r = MakeRecord(LvlInfo, "over a pipe");
  EXPECT_FALSE(h->Log(r));
  // The writer leaves the descriptor open, so the test closes it. With the write end closed, read
  // returns 0 rather than blocking if nothing was written.
  close(fds[1]);
  char buf[256];
  ssize_t n = read(fds[0], buf, sizeof buf);
  close(fds[0]);
  ASSERT_GT(n, 0);
  EXPECT_THAT(std::string(buf, static_cast<size_t>(n)),
              ::testing::EndsWith("lvl=info msg=\"over a pipe\"\n"));
  // Writing to descriptor -1 fails, and the failure must come back as an error.
  EXPECT_TRUE(FdWriter(-1)->Write("x"));
}

TEST(HandlerTest, DiscardAndMayPass) {
  auto d = DiscardHandler();
  Record r = MakeRecord(LvlCrit, "m");
  EXPECT_FALSE(d->Log(r));
  EXPECT_FALSE(d->MayPass(LvlCrit));
  // The filter answers from its own level and does not ask its target, so it says true for Info
  // although the discard handler behind it says false.
  auto glog = NewGlogHandler(d);
  glog->Verbosity(LvlInfo);
  // Wrappers ask what they wrap.
  EXPECT_FALSE(SyncHandler(glog)->MayPass(LvlDebug));
  EXPECT_TRUE(LazyHandler(glog)->MayPass(LvlInfo));
  EXPECT_TRUE(FuncHandler([](Record&) { return common::errors::Error(); })->MayPass(LvlTrace));
}

// Appends byte by byte without a lock of its own: only the stream handler's
// lock keeps lines whole.
class ByteWriter final : public Writer {
 public:
  common::errors::Error Write(std::string_view bytes) override {
    for (char c : bytes) {
      out_.push_back(c);
      // Yielding in mid-line invites other threads to run there, which makes a missing lock likely
      // to show as mixed lines.
      if (c == ' ') std::this_thread::yield();
    }
    return {};
  }
  const std::string& Text() const { return out_; }

 private:
  std::string out_;
};

TEST(ConcurrencyTest, LinesNeverInterleave) {
  // A fixed time gives every line the same head, so the head can be compared as a constant.
  testing::FixedClock clock;
  SetClock(&clock);
  auto w = std::make_shared<ByteWriter>();
  auto l = New();
  l->SetHandler(StreamHandler(w, TerminalFormat(false)));
  constexpr int kThreads = 8, kLines = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i)
        l->Info("concurrent line", "thread", t, "i", i, "pad", "a b c");
    });
  }
  for (auto& th : threads) th.join();
  // The clock is a local object, so it is withdrawn only after the threads that read it have been
  // joined.
  SetClock(nullptr);
  std::istringstream in(w->Text());
  const std::string head = "INFO [12-24|21:30:05.123] concurrent line ";
  std::vector<int> next(kThreads, 0);
  int count = 0;
  for (std::string line; std::getline(in, line); ++count) {
    // sscanf does not count %n in its result, hence the expected 2. If the closing text fails to
    // match, used stays 0 and the length check below catches it; the same check catches extra text
    // after the match.
    int t = -1, i = -1, used = 0;
    ASSERT_EQ(line.compare(0, head.size(), head), 0) << line;
    ASSERT_EQ(
        std::sscanf(line.c_str() + head.size(), " thread=%d i=%d pad=\"a b c\"%n", &t, &i, &used),
        2)
        << line;
    ASSERT_EQ(static_cast<size_t>(used), line.size() - head.size()) << line;
    ASSERT_TRUE(t >= 0 && t < kThreads) << line;
    // Order holds within a thread only; lines of different threads may alternate freely.
    EXPECT_EQ(i, next[t]++);  // each thread's lines in its order
  }
  EXPECT_EQ(count, kThreads * kLines);
}

TEST(ConcurrencyTest, SwappingWhileLogging) {
  testing::Capture a, b;
  auto ha = a.Handler(), hb = b.Handler();
  auto l = New();
  l->SetHandler(ha);
  std::atomic<bool> stop{false};
  constexpr int kThreads = 4, kCalls = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kCalls; ++i) l->Info("m", "i", i);
    });
  }
  std::thread swapper([&] {
    // The swaps go on until the logging threads are done, so they overlap the logging throughout.
    for (int i = 0; !stop.load(); ++i) l->SetHandler(i % 2 ? ha : hb);
  });
  for (auto& th : threads) th.join();
  stop = true;
  swapper.join();
  // How the records split between the two captures is left to chance, but the sum must be exactly
  // 4 * 2000 = 8000: none lost or delivered twice during a swap.
  EXPECT_EQ(a.Records().size() + b.Records().size(), size_t{kThreads * kCalls});
}

}  // namespace
}  // namespace state::log
