/*
 * Checks how a state object normalises and encodes its record, how Storage prints and copies, and
 * that slots set through SetStorage stay out of reads and out of the journal.
 */
#include "core/state/state_object.h"

#include <gtest/gtest.h>

#include "core/state/ibs_fixture.h"
#include "rlp/rlp.h"

namespace state::core::state {
namespace {

using types::accounts::emptyCodeHash;
using types::accounts::emptyRoot;

TEST_F(IbsTest, NewObjectNormalisesDataOnly) {
  Account zero;
  zero.Balance = 7;  // ignored: the record is not Initialised
  zero.CodeHash = Hash{};
  zero.Root = Hash{};
  stateObject obj(&s, Addr(1), zero, zero);
  EXPECT_TRUE(obj.Data()->Initialised);
  EXPECT_EQ(obj.Balance(), 0);
  EXPECT_EQ(obj.CodeHash(), emptyCodeHash);
  EXPECT_EQ(obj.Data()->Root, emptyRoot);
  // The block-start record keeps what it was given, including the balance of 7 and the zero
  // hashes.
  EXPECT_FALSE(obj.Original().Initialised);
  EXPECT_EQ(obj.Original().CodeHash, Hash{});
  EXPECT_EQ(obj.Original().Root, Hash{});
  EXPECT_EQ(obj.Original().Balance, 7);
  EXPECT_TRUE(obj.Empty());
}

TEST_F(IbsTest, EncodeRLPIsTheHashingForm) {
  reader.Put(Addr(1), 5, 2);
  stateObject* obj = s.GetOrNewStateObject(Addr(1));
  auto [enc, err] = rlp::EncodeToBytes(*obj);
  ASSERT_FALSE(err);
  // The buffer gets its full length first, because EncodeForHashing fills it in place.
  std::vector<uint8_t> want(obj->Data()->EncodingLengthForHashing());
  obj->Data()->EncodeForHashing(want);
  EXPECT_EQ(enc, want);
}

TEST(Storage, StringAndCopy) {
  Storage st;
  st[Word(1)] = Word(0xab);
  // Keys and values are padded to 64 digits: 63 zeros before the 1, 62 before AB.
  EXPECT_EQ(st.String(), std::string(63, '0') + "1 : " + std::string(62, '0') + "AB\n");
  Storage copy = st.Copy();
  copy[Word(1)] = Word(2);
  EXPECT_EQ(st.at(Word(1)), Word(0xab));
}

TEST_F(IbsTest, FakeStorageIsNotRead) {
  reader.Put(Addr(1), 1);
  Storage slots;
  slots[Word(1)] = Word(9);
  s.SetStorage(Addr(1), slots);
  // The reader has no slot for this account, so a 9 here could come from the fake storage alone.
  EXPECT_EQ(s.GetState(Addr(1), Word(1)), Hash{});
  ASSERT_NE(s.GetOrNewStateObject(Addr(1))->FakeStorage(), nullptr);
  EXPECT_EQ(s.GetOrNewStateObject(Addr(1))->FakeStorage()->at(Word(1)), Word(9));
  EXPECT_EQ(s.JournalLength(), 0u);
}

}  // namespace
}  // namespace state::core::state
