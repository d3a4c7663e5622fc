// The execution tracer's document and its one-at-a-time rule.
#include "internal/debug/tracer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

namespace state::internal::debug {
namespace {

std::string Contents(std::FILE* f) {
  // The tracer writes through this same stream, so the position is moved back to the start before
  // reading.
  std::fflush(f);
  std::rewind(f);
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  return out;
}

TEST(Tracer, SpansOfEveryThreadWhileItRuns) {
  { TraceRegion before("before"); }
  std::FILE* f = std::tmpfile();
  std::FILE* g = std::tmpfile();
  ASSERT_FALSE(StartTracer(f));
  // The refused start must not touch g, which is checked at the end by its empty contents.
  EXPECT_TRUE(StartTracer(g));  // one trace at a time
  EXPECT_TRUE(Tracing());
  { TraceRegion main("main \"quoted\""); }
  // Joined before the trace stops, so the worker's span is certain to be recorded, and after the
  // main one.
  std::thread([] { TraceRegion worker("worker"); }).join();
  ASSERT_FALSE(StopTracer());
  EXPECT_FALSE(Tracing());
  EXPECT_FALSE(StopTracer());  // nothing runs: nothing to do
  { TraceRegion after("after"); }

  auto doc = nlohmann::json::parse(Contents(f));
  std::vector<std::string> spans;
  bool threadNames = false;
  for (const auto& ev : doc["traceEvents"]) {
    if (ev["ph"] == "X") spans.push_back(ev["name"]);
    if (ev["ph"] == "M" && ev["name"] == "thread_name") threadNames = true;
  }
  // The quoted name has passed through escaping and parsing and comes back unchanged. "before" and
  // "after" are absent because no trace ran during them.
  EXPECT_EQ(spans, (std::vector<std::string>{"main \"quoted\"", "worker"}));
  EXPECT_TRUE(threadNames);
  EXPECT_EQ(Contents(g), "");
  std::fclose(f);
  std::fclose(g);
}

// A span timed by its caller: its times to the nanosecond and its argument;
// nothing outside a trace or before its start.
TEST(Tracer, SpansTimedByTheCaller) {
  using std::chrono::nanoseconds;
  // Taken before the trace starts, so a span that begins here lies before its origin.
  const auto early = std::chrono::steady_clock::now();
  TraceSpan("outside", early, early + nanoseconds(5), "block", 1);
  std::FILE* f = std::tmpfile();
  ASSERT_FALSE(StartTracer(f));
  const auto start = std::chrono::steady_clock::now();
  // The end may still lie in the future; the times are recorded as given, without a look at the
  // clock.
  TraceSpan("execute", start, start + nanoseconds(1500), "block", 42);
  TraceSpan("before the trace", early, start, "block", 2);
  TraceSpan("backwards", start + nanoseconds(2), start, "block", 3);
  ASSERT_FALSE(StopTracer());

  auto doc = nlohmann::json::parse(Contents(f));
  std::vector<nlohmann::json> spans;
  for (const auto& ev : doc["traceEvents"]) {
    if (ev["ph"] == "X") spans.push_back(ev);
  }
  // Of the four calls only "execute" qualifies: the others come with no trace running, begin
  // before the origin, or end before they start.
  ASSERT_EQ(spans.size(), 1u) << doc.dump();
  EXPECT_EQ(spans[0]["name"], "execute");
  EXPECT_EQ(spans[0]["args"], nlohmann::json({{"block", 42}}));
  // Durations are in microseconds, so 1500 ns reads as 1.5; whole microseconds would have given 1.
  EXPECT_DOUBLE_EQ(spans[0]["dur"].get<double>(), 1.5);
  EXPECT_GE(spans[0]["ts"].get<double>(), 0.0);
  std::fclose(f);
}

}  // namespace
}  // namespace state::internal::debug
