/*
 * Checks that Quote wraps text in double quotes, keeps printable UTF-8 and escapes the rest.
 */
#include "common/math/quote.h"

#include <gtest/gtest.h>

namespace state::common::math {
namespace {

TEST(Quote, EscapesWhatWouldDisturbAMessage) {
  struct Case {
    // The row with an embedded zero byte passes its length, since a plain literal would end there.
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

}  // namespace
}  // namespace state::common::math
