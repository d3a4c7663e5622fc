// ChangeSet: key-size checks, comparison and the shared Len.
#include "common/changeset/change_set.h"

#include <gtest/gtest.h>

#include "common/changeset/test_bytes.h"

namespace state::common::changeset {
namespace {

using testbytes::Hex;
using testbytes::Repeat;

// Checks ChangeSet in memory and the free Len on encoded bytes. The first two tests go through
// Add, which enforces the key length, while the tests of order, equality and changed keys fill
// Changes directly to get keys and values without that check. The key-size cases run from a table
// in which each case owns its set, so no case sees the keys of another.
TEST(ChangeSet, AddChecksKeySize) {
  struct Case {
    const char* name;
    ChangeSet set;
    std::vector<Bytes> keys;  // all but the last must be accepted
    const char* error;        // for the last key; null when accepted
  } cases[] = {
      {"account set, 31 bytes",
       NewAccountChangeSet(),
       {Repeat(31, 1)},
       "wrong key size in AccountChangeSet: expected 32, actual 31"},
      {"account set, 32 bytes", NewAccountChangeSet(), {Repeat(32, 1)}, nullptr},
      {"account set, empty key",
       NewAccountChangeSet(),
       {{}},
       "wrong key size in AccountChangeSet: expected 32, actual 0"},
      {"storage set, 32 bytes",
       NewStorageChangeSet(),
       {Repeat(32, 1)},
       "wrong key size in AccountChangeSet: expected 72, actual 32"},
      {"unfixed, empty key first", ChangeSet(), {{}}, nullptr},
      {"unfixed, follows the first key", ChangeSet(), {Repeat(5, 1), Repeat(5, 2)}, nullptr},
      {"unfixed, other length",
       ChangeSet(),
       {Repeat(5, 1), Repeat(6, 2)},
       "wrong key size in AccountChangeSet: expected 5, actual 6"},
  };
  // Taken by reference because Add changes the set held in the case.
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (size_t i = 0; i + 1 < c.keys.size(); ++i) ASSERT_FALSE(c.set.Add(c.keys[i], Bytes{}));
    errors::Error err = c.set.Add(c.keys.back(), Bytes{1});
    if (c.error) {
      EXPECT_EQ(err.Message(), c.error);
      // A refused key must leave the set as it was, so only the keys before the last one count.
      EXPECT_EQ(c.set.Len(), c.keys.size() - 1);
    } else {
      EXPECT_FALSE(err) << err.Message();
      EXPECT_EQ(c.set.Len(), c.keys.size());
    }
  }
}

TEST(ChangeSet, KeySize) {
  ChangeSet unfixed;
  EXPECT_EQ(unfixed.KeySize(), 0u);
  ASSERT_FALSE(unfixed.Add(Repeat(7, 1), std::nullopt));
  // The length now comes from the first key, as the set was made without a fixed one.
  EXPECT_EQ(unfixed.KeySize(), 7u);
  EXPECT_EQ(NewAccountChangeSet().KeySize(), 32u);
  EXPECT_EQ(NewStorageChangeSet().KeySize(), 72u);
}

TEST(ChangeSet, OrderPutsAPrefixFirst) {
  ChangeSet s;
  // Keys of one and two bytes could not share a set through Add, which would hold the later ones
  // to the length of the first.
  s.Changes = {{Hex("0102"), {}}, {Hex("01"), {}}, {Hex("ff"), {}}, {Hex("0101"), {}}};
  EXPECT_TRUE(s.Less(1, 0));
  EXPECT_FALSE(s.Less(0, 1));
  EXPECT_FALSE(s.Less(2, 0));  // unsigned bytes: ff is the largest
  s.Swap(0, 1);
  EXPECT_EQ(s.Changes[0].Key, Hex("01"));
  s.Sort();
  std::vector<Bytes> keys;
  for (const auto& c : s.Changes) keys.push_back(c.Key);
  EXPECT_EQ(keys, (std::vector<Bytes>{Hex("01"), Hex("0101"), Hex("0102"), Hex("ff")}));
}

TEST(ChangeSet, EqualsTellsAbsentFromEmpty) {
  auto make = [](size_t key_size, std::optional<Bytes> v) {
    ChangeSet s(key_size);
    s.Changes.push_back({Repeat(32, 1), std::move(v)});
    return s;
  };
  EXPECT_TRUE(make(32, Bytes{}).Equals(make(32, Bytes{})));
  EXPECT_TRUE(make(32, std::nullopt).Equals(make(32, std::nullopt)));
  EXPECT_FALSE(make(32, std::nullopt).Equals(make(32, Bytes{})));
  EXPECT_FALSE(make(32, Bytes{1}).Equals(make(32, Bytes{2})));
  // The key length is not compared.
  EXPECT_TRUE(make(32, Bytes{1}).Equals(make(0, Bytes{1})));
  // The first change of both sets is equal, so only the differing number of changes can tell them
  // apart.
  ChangeSet two = make(32, Bytes{1});
  two.Changes.push_back({Repeat(32, 2), Bytes{}});
  EXPECT_FALSE(two.Equals(make(32, Bytes{1})));
}

TEST(ChangeSet, ChangedKeys) {
  ChangeSet s;
  // The key 00ff is there twice and must be reported once, hence 2 keys from 3 changes.
  s.Changes = {{Hex("00ff"), {}}, {Hex("0001"), {}}, {Hex("00ff"), {}}};
  auto keys = s.ChangedKeys();
  EXPECT_EQ(keys.size(), 2u);
  // The explicit length 2 is needed because the key starts with a zero byte, which would end a
  // plain C string at once.
  EXPECT_TRUE(keys.count(std::string("\x00\xff", 2)));
  EXPECT_TRUE(keys.count(std::string("\x00\x01", 2)));
}

TEST(ChangeSet, LenOfAnEncoding) {
  EXPECT_EQ(Len(Hex("")), 0u);
  EXPECT_EQ(Len(Hex("000001")), 0u);
  EXPECT_EQ(Len(Hex("01020304")), 0x01020304u);
  // Len reads only the count: it gives 2 although the two bytes that follow cannot hold two
  // changes.
  EXPECT_EQ(Len(Hex("00000002 ffff")), 2u);
}

}  // namespace
}  // namespace state::common::changeset
