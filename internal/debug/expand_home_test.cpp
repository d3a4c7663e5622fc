// Home expansion and the lexical cleaner.
#include "internal/debug/expand_home.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace state::internal::debug {
namespace {

TEST(ExpandHome, Table) {
  const char* old = std::getenv("HOME");
  std::string saved = old ? old : "";
  setenv("HOME", "/home/tester/", 1);
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"~/cpu.prof", "/home/tester/cpu.prof"},
      {"~\\cpu.prof", "/home/tester/\\cpu.prof"},  // the separator after "~" is kept as given
      {"~", "~"},
      {"~user/x", "~user/x"},
      {"a/~/b", "a/~/b"},
      {"~/../x", "/home/x"},
      {"", "."},
      {".", "."},
      {"./", "."},
      {"a//b///c/", "a/b/c"},
      {"/a/./b/../c", "/a/c"},
      {"/../a", "/a"},
      {"../../a/b/..", "../../a"},
      {"a/../..", ".."},
      {"//", "/"},
  };
  for (const Case& c : cases) EXPECT_EQ(expandHome(c.in), c.want) << c.in;
  setenv("HOME", saved.c_str(), 1);
}

TEST(ExpandHome, EmptyHomeFallsBackToTheUserRecord) {
  const char* old = std::getenv("HOME");
  std::string saved = old ? old : "";
  setenv("HOME", "", 1);
  std::string got = expandHome("~/x");
  setenv("HOME", saved.c_str(), 1);
  // Whatever the user's folder is, the tilde is gone and the name is clean.
  EXPECT_NE(got.front(), '~');
  EXPECT_EQ(got.substr(got.size() - 2), "/x");
}

}  // namespace
}  // namespace state::internal::debug
