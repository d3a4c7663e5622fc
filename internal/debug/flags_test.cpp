// The flag definitions, the flag set's errors and the CLI11 binding.
#include "internal/debug/flags.h"

#include <gtest/gtest.h>

#include "internal/debug/cli.h"

namespace state::internal::debug {
namespace {

TEST(Flags, OrderKindsAndDefaults) {
  std::vector<std::string> names, kinds;
  for (const Flag& f : Flags) {
    names.push_back(f.Name);
    kinds.emplace_back(KindName(f.Value));
  }
  // Pins the order too, which the indexed checks below rely on: 5 is pprofaddr, 6 pprofport and 7
  // memprofilerate.
  EXPECT_EQ(names, (std::vector<std::string>{"verbosity", "vmodule", "backtrace", "debug", "pprof",
                                             "pprofaddr", "pprofport", "memprofilerate",
                                             "blockprofilerate", "cpuprofile", "trace"}));
  EXPECT_EQ(kinds,
            (std::vector<std::string>{"integer", "text", "text", "boolean", "boolean", "text",
                                      "integer", "integer", "integer", "text", "text"}));
  EXPECT_EQ(std::get<int64_t>(Flags[0].Value), 3);
  EXPECT_EQ(std::get<std::string>(Flags[5].Value), "127.0.0.1");
  EXPECT_EQ(std::get<int64_t>(Flags[6].Value), 6060);
  EXPECT_EQ(std::get<int64_t>(Flags[7].Value), 524288);
}

TEST(FlagValues, Errors) {
  FlagValues set = FlagValues::Defaults();
  // Starts as the opposite of pprof's default, so the final check shows that GetBool wrote it.
  bool b = true;
  int64_t i = 0;
  std::string s = "unchanged";
  EXPECT_EQ(set.GetBool("nosuch", b).Message(), "flag \"nosuch\" is not defined");
  EXPECT_EQ(set.GetInt("vmodule", i).Message(), "flag \"vmodule\" is text, not integer");
  EXPECT_EQ(set.GetString("pprof", s).Message(), "flag \"pprof\" is boolean, not text");
  EXPECT_EQ(s, "unchanged");
  // An Error converts to true when it holds a failure, so ASSERT_FALSE here means the read
  // succeeded.
  ASSERT_FALSE(set.GetBool("pprof", b));
  EXPECT_FALSE(b);
}

// The flags are registered on the root app but stand after the subcommand's name on the command
// line, so this also checks that they are accepted there.
TEST(AddFlags, ParsedValuesReachTheFlagSet) {
  CLI::App app("test", "state");
  FlagValues set = FlagValues::Defaults();
  AddFlags(app, set);
  auto* sub = app.add_subcommand("stateless", "a command");
  const char* argv[] = {"state",   "stateless", "--verbosity", "5",   "--pprof",
                        "--trace", "~/t.json",  "--pprofport", "7070"};
  app.parse(static_cast<int>(std::size(argv)), const_cast<char**>(argv));
  EXPECT_TRUE(sub->parsed());
  int64_t v = 0, port = 0;
  // Both start as the opposite of what is expected, so a getter that left them alone would fail
  // the test.
  bool pprof = false, debugOn = true;
  std::string trace, addr;
  ASSERT_FALSE(set.GetInt("verbosity", v));
  ASSERT_FALSE(set.GetInt("pprofport", port));
  ASSERT_FALSE(set.GetBool("pprof", pprof));
  ASSERT_FALSE(set.GetBool("debug", debugOn));
  ASSERT_FALSE(set.GetString("trace", trace));
  ASSERT_FALSE(set.GetString("pprofaddr", addr));
  EXPECT_EQ(v, 5);
  EXPECT_EQ(port, 7070);
  EXPECT_TRUE(pprof);
  EXPECT_FALSE(debugOn);
  // Parsing keeps the tilde; the handler expands it when it creates the file.
  EXPECT_EQ(trace, "~/t.json");
  EXPECT_EQ(addr, "127.0.0.1");
}

// "loud" cannot be read as an integer, and CLI11 reports that by throwing. CLI::ParseError is a
// base class, so the exact kind of failure is not pinned.
TEST(AddFlags, BadIntegerIsAParseError) {
  CLI::App app("test", "state");
  FlagValues set = FlagValues::Defaults();
  AddFlags(app, set);
  const char* argv[] = {"state", "--verbosity", "loud"};
  EXPECT_THROW(app.parse(3, const_cast<char**>(argv)), CLI::ParseError);
}

}  // namespace
}  // namespace state::internal::debug
