#include "eth/storage_mode.h"

#include <gtest/gtest.h>

namespace state::eth {
namespace {

TEST(StorageMode, ToStringKeepsTheLetterOrder) {
  struct Case {
    StorageMode m;
    const char* want;
  } cases[] = {
      {DefaultStorageMode, "hpt"},
      {{true, true, true, true}, "hprt"},
      {{}, ""},
      {{false, true, true, false}, "rt"},
      {{false, false, false, true}, "p"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.m.ToString(), c.want);
}

TEST(StorageMode, FromString) {
  struct Case {
    std::string_view in;
    StorageMode want;  // the mode returned, partial on an error
    std::string err;
  } cases[] = {
      {"hpt", {true, false, true, true}, ""},
      {"hprt", {true, true, true, true}, ""},
      {"", {}, ""},
      {"thp", {true, false, true, true}, ""},
      {"hh", {true, false, false, false}, ""},
      {"hx", {true, false, false, false}, "unexpected flag found: x"},
      {"H", {}, "unexpected flag found: H"},
      {"r\u00e9t", {false, true, false, false}, "unexpected flag found: \u00e9"},  // the whole character
      {"p\u20ac", {false, false, false, true}, "unexpected flag found: \u20ac"},
      {"h\xffp", {true, false, false, false}, "unexpected flag found: \ufffd"},  // not UTF-8
      {std::string_view("t\0h", 3), {false, false, true, false}, std::string("unexpected flag found: \0", 24)},
  };
  for (const Case& c : cases) {
    auto [mode, err] = StorageModeFromString(c.in);
    EXPECT_EQ(mode, c.want) << c.in;
    EXPECT_EQ(err.Message(), c.err) << c.in;
  }
}

}  // namespace
}  // namespace state::eth
