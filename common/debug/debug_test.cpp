// Call-stack names and the memory line.
#include <gtest/gtest.h>

#include <algorithm>

#include "common/debug/callers.h"
#include "common/debug/mem_stats.h"

// Outside any anonymous namespace, so that the executable's symbol table
// names them.
namespace state::common::debug::calltest {

__attribute__((noinline)) std::vector<std::string> Inner(size_t show) {
  auto names = Callers(show);
  asm volatile("");  // keeps the call from becoming a tail call
  return names;
}

__attribute__((noinline)) std::vector<std::string> Outer(size_t show) {
  auto names = Inner(show);
  asm volatile("");
  return names;
}

__attribute__((noinline)) std::string InnerList(size_t show) {
  auto text = CallersList(show);
  asm volatile("");
  return text;
}

__attribute__((noinline)) std::string OuterList(size_t show) {
  auto text = InnerList(show);
  asm volatile("");
  return text;
}

}  // namespace state::common::debug::calltest

namespace state::common::debug {
namespace {

TEST(Callers, NamesFromTheCallerOutwards) {
  auto names = calltest::Outer(2);
  ASSERT_EQ(names.size(), 2u);
  EXPECT_NE(names[0].find("calltest::Inner"), std::string::npos) << names[0];
  EXPECT_NE(names[1].find("calltest::Outer"), std::string::npos) << names[1];
  EXPECT_TRUE(Callers(0).empty());
  EXPECT_LE(calltest::Outer(1).size(), 1u);
}

TEST(Callers, AsOneBracketedText) {
  std::string text = calltest::OuterList(2);
  ASSERT_TRUE(text.starts_with("[")) << text;
  ASSERT_TRUE(text.ends_with("]")) << text;
  // The list starts with CallersList's caller, then its caller, a blank apart.
  auto blank = text.find(' ');
  ASSERT_NE(blank, std::string::npos) << text;
  EXPECT_NE(text.substr(0, blank).find("calltest::InnerList"), std::string::npos) << text;
  EXPECT_NE(text.find("calltest::OuterList", blank), std::string::npos) << text;
  EXPECT_EQ(CallersList(0), "[]");
}

TEST(MemStats, Lines) {
  MemStats m;
  m.HeapInuse = (uint64_t{5} << 20) + 123;
  m.Alloc = uint64_t{3} << 20;
  m.TotalAlloc = (uint64_t{9} << 20) - 1;
  m.Sys = uint64_t{12} << 20;
  EXPECT_EQ(MemStatsLine(m, true), "HeapInuse: 5Mb\n");
  EXPECT_EQ(MemStatsLine(m, false),
            "HeapInuse: 5Mb, Alloc: 3Mb, TotalAlloc: 8Mb, Sys: 12Mb, NumGC: 0, PauseNs: 0\n");

  ::testing::internal::CaptureStdout();
  PrintMemStats(true);
  std::string out = ::testing::internal::GetCapturedStdout();
  const std::string head = "HeapInuse: ", tail = "Mb\n";
  ASSERT_GT(out.size(), head.size() + tail.size()) << out;
  EXPECT_EQ(out.substr(0, head.size()), head);
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
  std::string number = out.substr(head.size(), out.size() - head.size() - tail.size());
  EXPECT_TRUE(std::all_of(number.begin(), number.end(), ::isdigit)) << out;
  // A live process has a peak resident set.
  EXPECT_GT(ReadMemStats().TotalAlloc, 0u);
}

}  // namespace
}  // namespace state::common::debug
