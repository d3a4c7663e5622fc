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
  EXPECT_TRUE(StartTracer(g));  // one trace at a time
  EXPECT_TRUE(Tracing());
  { TraceRegion main("main \"quoted\""); }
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
  EXPECT_EQ(spans, (std::vector<std::string>{"main \"quoted\"", "worker"}));
  EXPECT_TRUE(threadNames);
  EXPECT_EQ(Contents(g), "");
  std::fclose(f);
  std::fclose(g);
}

}  // namespace
}  // namespace state::internal::debug
