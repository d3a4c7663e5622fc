/*
 * Runs Quote over tables of inputs and expected texts. The first table covers short escapes,
 * malformed UTF-8, non-printing characters and printable text that has to pass through unchanged;
 * the second repeats much of that for metric names. DecodeRune is exercised only through Quote.
 */
#include "common/errors/quote.h"

#include <gtest/gtest.h>

namespace state::common::errors {
namespace {

// F3 A0 80 81 decodes to 0xE0001, above 0xFFFF, so it takes the eight-digit form, while E2 80 AE
// decodes to 0x202E and takes four digits.
TEST(Quote, EscapesWhatWouldDisturbAMessage) {
  struct Case {
    // in is a std::string so that a row can hold a zero byte; such a row passes the length 3
    // explicitly, as the text would otherwise end at that byte.
    std::string in, want;
  } cases[] = {
      {"", R"("")"},
      {"abc", R"("abc")"},
      {"a \"b\" \\", R"("a \"b\" \\")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\0\x1b\x7f", 3), R"("\x00\x1b\x7f")"},
      {"\xff", R"("\xff")"},                                           // not UTF-8
      {"\xc3", R"("\xc3")"},                                           // truncated sequence
      {"\xc0\xaf", R"("\xc0\xaf")"},                                   // overlong form
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},                           // surrogate
      {"h\xc3\xa9llo \xe2\x82\xac", "\"h\xc3\xa9llo \xe2\x82\xac\""},  // printable kept
      {"\xc2\x85", R"("\u0085")"},                                     // C1 control
      {"\xe2\x80\xae", R"("\u202e")"},                                 // right-to-left override
      {"\xef\xbb\xbf", R"("\ufeff")"},
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Quote(c.in), c.want);
  }
}

// Metric names on the JSON page are quoted with the same rule.
TEST(Quote, MetricNames) {
  struct Case {
    std::string in;
    // A plain pointer is enough here, since a zero byte in the input appears in the result as the
    // text \x00.
    const char* want;
  } cases[] = {
      {"db/preimage/total", "\"db/preimage/total\""},
      {"", "\"\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\n\t\r\a\b\f\v", "\"\\n\\t\\r\\a\\b\\f\\v\""},
      {std::string("\x00\x1f\x7f", 3), "\"\\x00\\x1f\\x7f\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"\xe2\x82\xac", "\"\xe2\x82\xac\""},
      {"\xc2\x85", "\"\\u0085\""},
      {"a\xc2\xa0"
       "b",
       "\"a\\u00a0b\""},
      {"\xe2\x80\xa8", "\"\\u2028\""},
      {"\xff", "\"\\xff\""},
      {"\xc3", "\"\\xc3\""},
      {"\xed\xa0\x80", "\"\\xed\\xa0\\x80\""},  // a UTF-16 surrogate is not valid UTF-8
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.want;
}

}  // namespace
}  // namespace state::common::errors
