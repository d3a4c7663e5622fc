// The largest round count blake2F accepts, 2^32 - 1, through the contract on
// the implementation start-up chooses: tens of seconds, so in a binary of its
// own, built only without sanitizers (the compression function's own tests run
// it on every implementation).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/bytes.h"
#include "core/vm/contracts.h"
#include "core/vm/contracts_testing.h"

namespace state::core::vm {
namespace {

TEST(Blake2FRoundsTest, LargestRoundCount) {
  InitForTest();
  std::vector<uint8_t> in = {0xff, 0xff, 0xff, 0xff};
  auto put = [&](uint64_t w) {
    for (int i = 0; i < 8; ++i) in.push_back(uint8_t(w >> (8 * i)));
  };
  for (size_t i = 0; i < 8; ++i) put(crypto::blake2b::iv[i] ^ (i == 0 ? 0x01010040 : 0));
  in.insert(in.end(), {'a', 'b', 'c'});
  in.resize(68 + 128, 0);
  put(3);
  put(0);
  in.push_back(1);
  const PrecompiledCall r = Call(blake2F(), in, 0xffffffff);
  EXPECT_FALSE(r.err);
  EXPECT_EQ(r.gasLeft, 0u);
  EXPECT_EQ(common::Bytes2Hex(r.output),
            "fc59093aafa9ab43daae0e914c57635c5402d8e3d2130eb9b3cc181de7f0ecf9"
            "b22bf99a7815ce16419e200e01846e6b5df8cc7703041bbceb571de6631d2615");
}

}  // namespace
}  // namespace state::core::vm
