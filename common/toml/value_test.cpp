/*
 * Checks the document value and its conversions through their public functions. The first tests
 * fill tables with Set and Put and look at the names and members that result. The others run the
 * Get overloads and compare whole error messages, so a change to the wording or to the form of a
 * path fails here. Output variables in the integer and list checks start with a recognisable old
 * value, which shows whether a failed conversion wrote to them.
 */
#include "common/toml/value.h"

#include <gtest/gtest.h>

#include <limits>

namespace state::common::toml {
namespace {

TEST(Value, TableKeepsFirstSetOrderAndReplacesInPlace) {
  Value t;
  t.Set("b", Value::Int(1));
  t.Set("a", Value::String("x"));
  // The new value also has another kind; the member still keeps its first place.
  t.Set("b", Value::Bool(true));
  EXPECT_EQ(t.Names(), (std::vector<std::string>{"b", "a"}));
  // Must stop the test on failure, because the next line dereferences the result.
  ASSERT_NE(t.Find("b"), nullptr);
  EXPECT_EQ(*t.Find("b"), Value::Bool(true));
  EXPECT_EQ(t.Find("c"), nullptr);
  EXPECT_EQ(Value::String("t").Find("b"), nullptr);  // not a table
}

TEST(Value, IsEmptyAndPut) {
  struct Case {
    Value v;
    bool empty;
  } cases[] = {
      {Value::Bool(false), true},   {Value::Bool(true), false},
      {Value::Int(0), true},        {Value::Int(-1), false},
      {Value::String(""), true},    {Value::String("a"), false},
      {Value::List(), true},        {Value::Strings({""}), false},
      {Value::Table(), false},
  };
  // Each case gets a fresh table. Int(0) should leave just "always", while Int(-1) leaves
  // "optional" and "always". A list holding one empty text has an item and so is not empty.
  for (const Case& c : cases) {
    EXPECT_EQ(IsEmpty(c.v), c.empty) << KindName(c.v.kind());
    Value t;
    Put(t, "never", FileForm::kNever, c.v);
    Put(t, "optional", FileForm::kOptional, c.v);
    Put(t, "always", FileForm::kAlways, c.v);
    std::vector<std::string> want;
    if (!c.empty) want.push_back("optional");
    want.push_back("always");
    EXPECT_EQ(t.Names(), want) << KindName(c.v.kind());
  }
}

TEST(Get, IntegersAreRangeChecked) {
  // The cases touch both ends of int32: 1 << 31 is 2147483648, one above the largest value, while
  // its negative is exactly the smallest and fits.
  struct Case {
    Value v;
    const char* wantI64;  // error text, "" for success
    const char* wantU64;
    const char* wantI32;
  } cases[] = {
      {Value::Int(5), "", "", ""},
      {Value::Int(-1), "", "toml: k: -1 does not fit uint64", ""},
      {Value::Int(std::numeric_limits<int64_t>::min()), "", "toml: k: -9223372036854775808 does not fit uint64",
       "toml: k: -9223372036854775808 does not fit int32"},
      {Value::Uint(std::numeric_limits<uint64_t>::max()), "toml: k: 18446744073709551615 does not fit int64", "",
       "toml: k: 18446744073709551615 does not fit int32"},
      {Value::Int(int64_t{1} << 31), "", "", "toml: k: 2147483648 does not fit int32"},
      {Value::Int(-(int64_t{1} << 31)), "", "toml: k: -2147483648 does not fit uint64", ""},
      {Value::String("5"), "toml: k: want integer, have string", "toml: k: want integer, have string",
       "toml: k: want integer, have string"},
  };
  for (const Case& c : cases) {
    // No case holds 7, so finding it afterwards means that nothing was written.
    int64_t i64 = 7;
    uint64_t u64 = 7;
    int32_t i32 = 7;
    EXPECT_EQ(Get(c.v, "k", i64).Message(), c.wantI64);
    EXPECT_EQ(Get(c.v, "k", u64).Message(), c.wantU64);
    EXPECT_EQ(Get(c.v, "k", i32).Message(), c.wantI32);
    // A failed conversion leaves the field alone.
    if (*c.wantI64) {
      EXPECT_EQ(i64, 7);
    }
    if (*c.wantU64) {
      EXPECT_EQ(u64, 7u);
    }
    if (*c.wantI32) {
      EXPECT_EQ(i32, 7);
    }
  }
  // The loop compares only messages on success; this checks the converted number at the extreme
  // where the magnitude, 2^63, is itself no int64.
  int64_t lowest = 0;
  ASSERT_FALSE(Get(Value::Int(std::numeric_limits<int64_t>::min()), "k", lowest));
  EXPECT_EQ(lowest, std::numeric_limits<int64_t>::min());
}

TEST(Get, TextsAndListsNameTheItem) {
  std::vector<std::string> got{"old"};
  Value mixed = Value::List({Value::String("a"), Value::Int(1)});
  EXPECT_EQ(Get(mixed, "Miner.Notify", got).Message(), "toml: Miner.Notify[1]: want string, have integer");
  // Item 0 converted before item 1 failed, yet no part of the new list shows.
  EXPECT_EQ(got, std::vector<std::string>{"old"});
  // Success replaces the old content and does not add to it.
  ASSERT_FALSE(Get(Value::Strings({"a", "b"}), "", got));
  EXPECT_EQ(got, (std::vector<std::string>{"a", "b"}));
  bool b = false;
  EXPECT_EQ(Get(Value::Table(), "x", b).Message(), "toml: x: want boolean, have table");
  EXPECT_EQ(MemberPath("", "a"), "a");
  EXPECT_EQ(MemberPath("a", "b"), "a.b");
}

}  // namespace
}  // namespace state::common::toml
