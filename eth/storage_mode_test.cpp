#include "eth/storage_mode.h"

#include <gtest/gtest.h>

namespace state::eth {
namespace {

// Text to mode and back: the letters come back in the order h, p, r, t.
TEST(StorageMode, FromStringAndBack) {
  struct Case {
    std::string_view in;
    StorageMode want;  // the mode returned, partial on an error
    const char* text;  // its ToString
    std::string err;
  } cases[] = {
      {"hpt", {true, false, true, true}, "hpt", ""},
      {"hprt", {true, true, true, true}, "hprt", ""},
      {"", {}, "", ""},
      {"thp", {true, false, true, true}, "hpt", ""},
      {"trph", {true, true, true, true}, "hprt", ""},
      {"hh", {true, false, false, false}, "h", ""},
      {"hx", {true, false, false, false}, "h", "unexpected flag found: x"},
      {"H", {}, "", "unexpected flag found: H"},
      {"r\u00e9t", {false, true, false, false}, "r", "unexpected flag found: \u00e9"},  // the whole character
      {"p\u20ac", {false, false, false, true}, "p", "unexpected flag found: \u20ac"},
      {"h\xffp", {true, false, false, false}, "h", "unexpected flag found: \ufffd"},  // not UTF-8
      {std::string_view("t\0h", 3), {false, false, true, false}, "t",
       std::string("unexpected flag found: \0", 24)},
  };
  for (const Case& c : cases) {
    auto [mode, err] = StorageModeFromString(c.in);
    EXPECT_EQ(mode, c.want) << c.in;
    EXPECT_EQ(mode.ToString(), c.text) << c.in;
    EXPECT_EQ(err.Message(), c.err) << c.in;
  }
  EXPECT_EQ(DefaultStorageMode.ToString(), "hpt");
}

}  // namespace
}  // namespace state::eth
