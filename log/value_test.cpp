// The value formatter and the quoting rule, as tables of value -> text.
#include "log/value.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "log/format_internal.h"
#include "log/glog.h"
#include "log/testing.h"

namespace state::log {
namespace {

using namespace std::chrono;

// Shortens itself on terminals, like a hash.
struct ShortHash : TerminalStringer {
  // Not an override: the base has no String, so this text can be found only through the static
  // type ShortHash.
  std::string String() const { return "0x1234567890abcdef"; }
  std::string TerminalString() const override { return "123456…cdef"; }
};

// A terminal stringer with no other text form.
struct OnlyTerminal : TerminalStringer {
  // With no String to fall back on, the table expects this text whether the terminal flag is set
  // or clear.
  std::string TerminalString() const override { return "short"; }
};

// A lower-layer type with a terminal text but no base class of this package.
struct DuckHash {
  // Neither member overrides anything, so the formatter has to recognise the type by its member
  // functions alone.
  std::string String() const { return "0xabcdef0123456789"; }
  std::string TerminalString() const { return "abcdef…6789"; }
};

// Has String but no TerminalString, so both flag settings give the same text. The blank in "a
// name" also makes the rows that use it check that String() results go through the quoting rule.
struct Named {
  std::string String() const { return "a name"; }
};

struct Point {
  int x, y;
};

// A scoped enum does not convert to int implicitly; its row expects the underlying number, 2, and
// not the enumerator's name.
enum class Colour { kRed = 2 };

}  // namespace

// A specialisation must sit in a namespace that encloses the primary template, so the unnamed
// namespace is closed around it. It also has to come before Cases(), the first place that turns a
// Point into a LogValue.
template <>
struct ValueConverter<Point> {
  // The converted text is still subject to quoting: "(1,-2)" has no blank and stays bare, while a
  // separator of ", " would make the expected text quoted.
  static LogValue Convert(const Point& p) { return fmt::format("({},{})", p.x, p.y); }
};

namespace {

struct ValueCase {
  std::string name;
  LogValue value;
  std::string logfmt;    // terminal flag clear
  std::string terminal;  // terminal flag set; empty: same as logfmt
};

std::vector<ValueCase> Cases() {
  const ShortHash hash;
  const Named named;
  // A typed null takes the route for pointers to stringers, unlike the bare nullptr row; it must
  // give "nil" without String() being called through it.
  const Named* null_named = nullptr;
  // The instant is 21:30:05 UTC. The time rows shift only the displayed wall time: an offset of
  // -5:30 shows 16:00:05, and +2:00 shows 23:30:05.
  auto at = sys_days{year{2026} / 12 / 24} + hours(21) + minutes(30) + seconds(5);
  return {
      {"nil", LogValue(), "nil", ""},
      {"nullptr", nullptr, "nil", ""},
      {"null c string", static_cast<const char*>(nullptr), "nil", ""},
      {"true", true, "true", ""},
      {"false", false, "false", ""},
      {"int8", static_cast<int8_t>(-128), "-128", ""},
      {"uint8 is a number", static_cast<uint8_t>(200), "200", ""},
      {"int16", static_cast<int16_t>(-300), "-300", ""},
      {"uint16", static_cast<uint16_t>(65535), "65535", ""},
      {"int32", std::numeric_limits<int32_t>::min(), "-2147483648", ""},
      {"uint32", std::numeric_limits<uint32_t>::max(), "4294967295", ""},
      {"int64", std::numeric_limits<int64_t>::min(), "-9223372036854775808", ""},
      {"uint64", std::numeric_limits<uint64_t>::max(), "18446744073709551615", ""},
      {"size_t", size_t{42}, "42", ""},
      {"char is text", 'x', "x", ""},
      {"enum", Colour::kRed, "2", ""},
      {"float", 1.5f, "1.500", ""},
      {"double rounds to 3 decimals", 3.14159, "3.142", ""},
      {"large double is fixed point", 1e10, "10000000000.000", ""},
      {"plain text", "plain", "plain", ""},
      {"empty text", "", "", ""},
      {"std::string", std::string("abc"), "abc", ""},
      {"blank needs quotes", "a b", "\"a b\"", ""},
      {"equals needs quotes", "a=b", "\"a=b\"", ""},
      {"quote is quoted and escaped", "say \"hi\"", "\"say \\\"hi\\\"\"", ""},
      {"newline", "line\nnext", "\"line\\nnext\"", ""},
      {"carriage return and tab", "a\rb\tc", "\"a\\rb\\tc\"", ""},
      {"other control character is quoted as is", "a\x01", "\"a\x01\"", ""},
      {"backslash alone is escaped, not quoted", "C:\\dir", "C:\\\\dir", ""},
      {"unicode is plain", "héllo", "héllo", ""},
      {"time in its own zone", Time{at, seconds(0)}, "2026-12-24T21:30:05+0000", ""},
      {"negative offset", Time{at, -(hours(5) + minutes(30))}, "2026-12-24T16:00:05-0530", ""},
      {"positive offset shifts the wall time", Time{at, hours(2)}, "2026-12-24T23:30:05+0200", ""},
      {"error is its message, quoted", common::errors::Error(errTraceSyntax), "\"expect file:234\"",
       ""},
      {"fixed error", errVmoduleSyntax, "\"expect comma-separated list of filename=N\"", ""},
      {"success is nil", common::errors::Error(), "nil", ""},
      {"terminal stringer", hash, "0x1234567890abcdef", "123456…cdef"},
      {"terminal stringer without String", OnlyTerminal{}, "short", "short"},
      {"TerminalString member without the base", DuckHash{}, "0xabcdef0123456789", "abcdef…6789"},
      {"String() value quoted", named, "\"a name\"", ""},
      {"pointer to a stringer", &named, "\"a name\"", ""},
      {"null pointer to a stringer", null_named, "nil", ""},
      {"empty optional", std::optional<int>(), "nil", ""},
      {"optional", std::optional<int>(5), "5", ""},
      {"converter", Point{1, -2}, "(1,-2)", ""},
      {"ctx as a value", Ctx{{"a", 1}, {"b", "x y"}}, "\"map[a:1 b:x y]\"", ""},
      {"unevaluated lazy", Lazy{[] { return LogValue(1); }}, "{Fn:<func>}", ""},
  };
}

TEST(FormatValueTest, Table) {
  for (const ValueCase& c : Cases()) {
    // Names the row in a failure message, since all rows share the two expectations below.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(formatLogfmtValue(c.value, false), c.logfmt);
    // An empty terminal column means "same as logfmt", so a row cannot ask for an empty terminal
    // text beside a non-empty logfmt one.
    EXPECT_EQ(formatLogfmtValue(c.value, true), c.terminal.empty() ? c.logfmt : c.terminal);
  }
}

TEST(FormatValueTest, TimePointTakesTheZoneOfTheClock) {
  testing::FixedClock plus_one(hours(1));
  SetClock(&plus_one);
  // The conversion to LogValue happens here, while plus_one is installed. The clock is taken away
  // again before formatting, so the expected +0100 shows that the zone is fixed at conversion and
  // not when the text is made.
  LogValue v = testing::GoldenInstant();
  SetClock(nullptr);
  EXPECT_EQ(formatLogfmtValue(v, false), "2026-12-24T22:30:05+0100");
}

// The same object gives "0x1234567890abcdef" in the table when the flag is clear. Through the base
// reference, String() is out of sight of overload resolution and templates, so the static type
// decides the text.
TEST(FormatValueTest, AbstractReferenceFallsBackToTerminalText) {
  const ShortHash hash;
  const TerminalStringer& ref = hash;
  // Only the interface is visible: its terminal text is the only text form.
  EXPECT_EQ(formatLogfmtValue(ref, false), "123456…cdef");
  EXPECT_EQ(formatLogfmtValue(ref, true), "123456…cdef");
}

TEST(FormatValueTest, EscapeLeavesPlainTextAlone) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"abc", "abc"},
      {"a\\b\\", "a\\\\b\\\\"},
      {"a\\ b", "\"a\\\\ b\""},
      {" ", "\" \""},
      {"=", "\"=\""},
      {"\"", "\"\\\"\""},
      {std::string("a\0b", 3), std::string("\"a\0b\"", 5)},
      {"\x7f", "\x7f"},
  };
  for (const Case& c : cases) EXPECT_EQ(escapeString(c.in), c.out) << c.in;
}

// In UTF-8 "héllo" takes 6 bytes and "…" takes 3, so a byte count would fail the last two
// expectations.
TEST(FormatValueTest, CodePointsCountsCharactersNotBytes) {
  EXPECT_EQ(CodePoints(""), 0u);
  EXPECT_EQ(CodePoints("abc"), 3u);
  EXPECT_EQ(CodePoints("héllo"), 5u);
  EXPECT_EQ(CodePoints("…"), 1u);
}

}  // namespace
}  // namespace state::log
