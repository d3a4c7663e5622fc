/*
 * Checks path expansion, name splitting and integer parsing by table, then registers both flag
 * kinds on a real CLI::App and parses an argv. Path results depend on the process environment, so
 * the tests that expand a path first pin the variables they need with an EnvGuard.
 */
#include "cmd/utils/customflags.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace state::cmd::utils {
namespace {

// Changes one environment variable for a scope, removing it when value is null, and restores the
// earlier state at the end. The name is kept as a bare pointer, so it must outlive the guard, as
// the literals used here do.
class EnvGuard {
 public:
  EnvGuard(const char* name, const char* value) : name_(name) {
    // The old value is copied before the change because setenv may invalidate what getenv
    // returned. old_ stays empty for a variable that was unset, and the destructor then unsets it
    // again.
    if (const char* old = std::getenv(name)) old_ = old;
    value ? setenv(name, value, 1) : unsetenv(name);
  }
  ~EnvGuard() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(ExpandPath, Table) {
  EnvGuard home("HOME", "/home/u");
  EnvGuard a("A", "/t");
  // Makes "a/$UP/b" into "a/x/../b", which cleans to "a/b".
  EnvGuard up("UP", "x/..");
  EnvGuard unset("STATE_TEST_UNSET", nullptr);
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"~/x", "/home/u/x"},
      {"~\\x", "/home/u\\x"},
      {"~", "~"},
      {"~x/y", "~x/y"},
      {"$A/b//c/../d", "/t/b/d"},
      {"${A}/b", "/t/b"},
      {"$A$A", "/t/t"},
      {"${A}x", "/tx"},
      {"$Ax", "."},  // the variable Ax is unset
      {"$STATE_TEST_UNSET/y", "/y"},
      {"a/$UP/b", "a/b"},  // cleaned after the variable is in place
      {"$", "$"},
      {"a/$/b", "a/$/b"},
      {"${A", "${A"},
      {"${}/x", "${}/x"},
      {"~/$A", "/home/u/t"},
      {"", "."},
      {"./", "."},
      {"a/../..", ".."},
  };
  for (const Case& c : cases) EXPECT_EQ(expandPath(c.in), c.want) << c.in;
}

TEST(ExpandPath, TildeNeedsAHome) {
  // With HOME empty the user database answers, so the tilde goes either way
  // only when a home is known; an empty HOME must not produce "/x".
  EnvGuard home("HOME", "");
  std::string got = expandPath("~/x");
  EXPECT_NE(got, "/x");
  EXPECT_EQ(got.substr(got.size() - 2), "/x");
}

TEST(EachName, TrimsBlanksOnlyAndKeepsEmptyParts) {
  struct Case {
    const char* in;
    std::vector<std::string> want;
  } cases[] = {
      {"a, b ,,c", {"a", "b", "", "c"}},
      {"", {""}},
      {"x", {"x"}},
      {"\ta ,", {"\ta", ""}},
      {"  ", {""}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    eachName(c.in, [&](std::string_view n) { got.emplace_back(n); });
    EXPECT_EQ(got, c.want) << c.in;
  }
}

TEST(BigValue, SetTable) {
  // A 1 followed by 64 hexadecimal zeros is 2^256 and needs 257 bits, while 64 digits of f are
  // 2^256 - 1, the largest value that fits.
  const std::string big257 = "0x1" + std::string(64, '0');
  struct Case {
    std::string in;
    bool ok;
    std::string want;  // the value afterwards
  } cases[] = {
      {"0x10", true, "16"},
      {"0X10", true, "16"},
      {"12345678901234567890123", true, "12345678901234567890123"},
      {"", true, "0"},
      {"-5", true, "-5"},
      {"0x" + std::string(64, 'f'), true,
       "115792089237316195423570985008687907853269984665640564039457584007913129639935"},
      {big257, false, "7"},
      {"12a", false, "7"},
      {"0x", false, "7"},
      {" 1", false, "7"},
  };
  for (const Case& c : cases) {
    // No accepted case yields 7, so finding it afterwards shows that a rejected text left the
    // integer alone.
    BigInt v(7);
    Error err = bigValue(&v).Set(c.in);
    if (c.ok) {
      EXPECT_FALSE(err) << c.in;
    } else {
      EXPECT_TRUE(common::errors::Is(err, ErrInvalidIntegerSyntax)) << c.in;
      EXPECT_EQ(fmt::format("{}", err), "invalid integer syntax");
    }
    EXPECT_EQ(bigValue(&v).String(), c.want) << c.in;
  }
  EXPECT_EQ(bigValue(nullptr).String(), "");
}

TEST(DirectoryFlag, ApplyParsesIntoACopyUnderEveryName) {
  EnvGuard home("HOME", "/home/u");
  DirectoryFlag def{"dir, d", {"/default"}, "a folder", ""};
  CLI::App app;
  auto value = def.Apply(app);
  EXPECT_EQ(value->String(), "/default");
  // Uses the second name of "dir, d". The text expands to "/home/u/data//x/" during the parse and
  // is then cleaned, so HOME must already be set here.
  const char* argv[] = {"prog", "-d", "~/data//x/"};
  app.parse(3, const_cast<char**>(argv));
  EXPECT_EQ(value->String(), "/home/u/data/x");
  EXPECT_EQ(def.Value.String(), "/default");
  EXPECT_EQ(def.GetName(), "dir, d");
  EXPECT_NE(def.String().find("--dir, -d"), std::string::npos);
}

TEST(BigFlag, ApplyChangesTheSharedInteger) {
  auto shared = std::make_shared<BigInt>(1);
  BigFlag a{"price", shared, "gas price", ""};
  BigFlag b{"legacyprice", shared, "gas price", ""};
  CLI::App app;
  a.Apply(app);
  b.Apply(app);
  const char* argv[] = {"prog", "--legacyprice", "0x20"};
  app.parse(3, const_cast<char**>(argv));
  // 0x20 is 32; it came in under b's name, yet a holds the same integer.
  EXPECT_EQ(shared->String(), "32");
  const char* bad[] = {"prog", "--price", "nope"};
  EXPECT_THROW(app.parse(3, const_cast<char**>(bad)), CLI::ParseError);
  EXPECT_EQ(shared->String(), "32");
}

}  // namespace
}  // namespace state::cmd::utils
