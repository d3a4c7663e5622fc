#include "core/state/hash_memo.h"

#include <gtest/gtest.h>

namespace state::core::state {
namespace {

using common::Address;
using common::Hash;

Hash Keccak(std::span<const uint8_t> in) {
  auto [h, err] = common::HashData(in);
  EXPECT_FALSE(err);
  return h;
}

// The memo answers as the sponge does: first ask, asked again, and after
// the maps were emptied on reaching their bound. Keys differ in one byte
// (small slot numbers) so that a memo mixing them up shows.
TEST(HashMemo, AnswersAsTheSponge) {
  HashMemo memo;
  for (int round = 0; round < 2; ++round) {
    for (uint64_t i = 0; i < HashMemo::kMaxEntries + 10; i += round == 0 ? 1 : 997) {
      Hash key;
      Address address;
      for (int b = 0; b < 8; ++b) {
        key[31 - b] = static_cast<uint8_t>(i >> (8 * b));
        address[19 - b] = static_cast<uint8_t>(i >> (8 * b));
      }
      auto [hk, kerr] = memo.Key(key);
      ASSERT_FALSE(kerr);
      ASSERT_EQ(hk, Keccak(key.View())) << "key " << i << " round " << round;
      auto [ha, aerr] = memo.Address(address);
      ASSERT_FALSE(aerr);
      ASSERT_EQ(ha, Keccak(address.View())) << "address " << i << " round " << round;
    }
  }
}

}  // namespace
}  // namespace state::core::state
