/*
 * Checks the sync mode's text conversion in both directions against tables of cases, including
 * numbers without a name and texts that must be refused.
 */
#include "eth/downloader/sync_mode.h"

#include <gtest/gtest.h>

namespace state::eth::downloader {
namespace {

TEST(SyncMode, NumbersToTexts) {
  struct Case {
    int32_t mode;
    bool valid;
    const char* str;
    // Differs from str for 3, 7 and -1: String still answers "unknown" there, while MarshalText
    // gives no text and an error.
    const char* text;  // MarshalText
    const char* err;
  } cases[] = {
      {0, true, "full", "full", ""},
      {1, true, "fast", "fast", ""},
      {2, true, "light", "light", ""},
      {3, false, "unknown", "", "unknown sync mode 3"},
      {7, false, "unknown", "", "unknown sync mode 7"},
      {-1, false, "unknown", "", "unknown sync mode -1"},
  };
  for (const Case& c : cases) {
    SyncMode m(c.mode);
    EXPECT_EQ(m.IsValid(), c.valid) << c.mode;
    EXPECT_EQ(m.String(), c.str) << c.mode;
    auto [text, err] = m.MarshalText();
    EXPECT_EQ(text, c.text) << c.mode;
    EXPECT_EQ(err.Message(), c.err) << c.mode;
  }
}

TEST(SyncMode, TextsToNumbers) {
  struct Case {
    // A view rather than a C string, so that "full" plus a zero byte keeps its length of 5 and
    // does not equal "full".
    std::string_view in;
    int32_t want;  // the mode after reading into FastSync
    const char* err;
  } cases[] = {
      {"full", 0, ""},
      {"fast", 1, ""},
      {"light", 2, ""},
      {"Full", 1, R"(unknown sync mode "Full", want "full", "fast" or "light")"},
      {" full", 1, R"(unknown sync mode " full", want "full", "fast" or "light")"},
      {"", 1, R"(unknown sync mode "", want "full", "fast" or "light")"},
      {"a\"b\n", 1, R"(unknown sync mode "a\"b\n", want "full", "fast" or "light")"},
      {std::string_view("full\0", 5), 1, R"(unknown sync mode "full\x00", want "full", "fast" or "light")"},
  };
  for (const Case& c : cases) {
    // Starting from 1, not the default 0, shows that a refused text leaves the mode alone: after
    // "Full" the value must still be 1.
    SyncMode m = FastSync;
    EXPECT_EQ(m.UnmarshalText(c.in).Message(), c.err) << c.in;
    EXPECT_EQ(m.value(), c.want) << c.in;
  }
}

}  // namespace
}  // namespace state::eth::downloader
