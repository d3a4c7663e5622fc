// The replay's chain context answers BLOCKHASH from the last headers the
// source delivered: the 256 a block asks for, also once the main thread has
// added the block after it.
#include "cmd/state/stateless/replay_chain.h"

#include <gtest/gtest.h>

#include "consensus/ethash/ethash.h"

namespace state::cmd::state::stateless {
namespace {

TEST(ReplayChain, KeepsTheLastHeaders) {
  auto engine = consensus::ethash::NewFullFaker();
  ReplayChain chain(*engine);
  std::vector<std::shared_ptr<core::types::Block>> blocks;
  for (uint64_t n = 0; n < 300; ++n) {
    core::types::Header h;
    h.Number = common::math::BigInt(static_cast<unsigned long>(n));
    h.Difficulty = common::math::BigInt(1);
    if (!blocks.empty()) h.ParentHash = blocks.back()->Hash();
    blocks.push_back(core::types::NewBlock(h, {}, {}, {}));
    chain.Add(*blocks.back());
  }
  EXPECT_EQ(chain.Engine(), engine.get());
  struct Case {
    uint64_t number;
    bool found;
  };
  // Block 298, on a worker while 299 is added, asks for 42 to 297.
  constexpr uint64_t oldest = 300 - ReplayChain::kRing;
  for (const Case& c : {Case{299, true}, Case{42, true}, Case{oldest, true}, Case{oldest - 1, false},
                        Case{0, false}}) {
    SCOPED_TRACE(c.number);
    auto h = chain.GetHeader(blocks[c.number]->Hash(), c.number);
    ASSERT_EQ(h != nullptr, c.found);
    if (h) {
      EXPECT_EQ(h->Hash(), blocks[c.number]->Hash());
    }
  }
  // Another block of the same number is not the one kept.
  EXPECT_EQ(chain.GetHeader(blocks[298]->Hash(), 299), nullptr);
}

}  // namespace
}  // namespace state::cmd::state::stateless
