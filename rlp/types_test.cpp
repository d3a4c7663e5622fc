// The project's Hash and Address are fixed byte types to the coder.
#include "common/types.h"

#include <gtest/gtest.h>

#include "rlp/rlp.h"
#include "rlp/test_helpers.h"

namespace state::rlp {
namespace typestest {

struct Entry {
  common::Address To;
  common::Hash Key;
  std::vector<common::Hash> Proof;
};
RLP_FIELDS(Entry, (To), (Key), (Proof))

TEST(TypesTest, HashAndAddressRoundTrip) {
  Entry e;
  e.To[19] = 0x01;
  e.Key[0] = 0xAB;
  e.Proof.resize(2);
  e.Proof[1][31] = 0x7F;
  auto [b, err] = EncodeToBytes(e);
  ASSERT_FALSE(err);
  EXPECT_EQ(b.size(), ListSize(21 + 33 + ListSize(66)));
  EXPECT_EQ(b[2], 0x80 + 20);  // the address as a 20-byte string, leading zeros kept
  Entry back;
  ASSERT_FALSE(DecodeBytes(b, &back));
  EXPECT_EQ(back.To, e.To);
  EXPECT_EQ(back.Key, e.Key);
  EXPECT_EQ(back.Proof, e.Proof);

  common::Hash h;
  std::vector<uint8_t> short_in = testing::Hex("8401020304");
  Error derr = DecodeBytes(short_in, &h);
  ASSERT_NE(derr.As<DecodeError>(), nullptr);
  EXPECT_EQ(derr.As<DecodeError>()->Msg(), "input string too short");
}

}  // namespace typestest
}  // namespace state::rlp
