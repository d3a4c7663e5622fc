/*
 * Tests the DAO extra-data rule, the DAO balance move and the pinned EIP-150 hash. Both header
 * checks run on headers from headerAt and on adjusted copies of the main network configuration,
 * while the balance move runs on a state backed by a hand-filled MapReader.
 */
#include <gtest/gtest.h>

#include <vector>

#include "consensus/misc/dao.h"
#include "consensus/misc/forks.h"
#include "core/state/intra_block_state.h"
#include "core/state/state_testing.h"
#include "params/dao.h"
#include "params/networks.h"

namespace state::consensus::misc {
namespace {

using common::math::BigInt;
using core::types::Header;

// Difficulty is fixed, so two headers with the same number differ in hash through their extra data
// alone.
Header headerAt(uint64_t number, std::vector<uint8_t> extra) {
  Header h;
  h.Number = BigInt(number);
  h.Difficulty = BigInt(131072);
  h.Extra = std::move(extra);
  return h;
}

TEST(DAO, ExtraDataAroundTheForkBlock) {
  const std::vector<uint8_t> mark = params::DAOForkBlockExtra();
  // The mark plus one byte tells an exact comparison from one that stops at the end of the mark.
  std::vector<uint8_t> longer = mark;
  longer.push_back(0);
  const std::vector<uint8_t> other{'x'};

  // The variants differ from pro in one field: no turns support off, none has no fork block at
  // all.
  params::ChainConfig pro = params::MainnetChainConfig();
  params::ChainConfig no = pro;
  no.DAOForkSupport = false;
  params::ChainConfig none = pro;
  none.DAOForkBlock.reset();

  struct Case {
    const char* name;
    const params::ChainConfig* config;
    uint64_t number;
    std::vector<uint8_t> extra;
    // An empty error means that the header must pass.
    common::errors::Error want;
  };
  // The rows sit on both edges of the range, 1920000 and 1920009, and on the blocks just outside
  // it.
  const std::vector<Case> cases{
      {"before the range", &pro, 1919999, other, {}},
      {"fork block marked", &pro, 1920000, mark, {}},
      {"fork block unmarked", &pro, 1920000, other, ErrBadProDAOExtra},
      {"longer mark is not the mark", &pro, 1920005, longer, ErrBadProDAOExtra},
      {"last block of the range", &pro, 1920009, other, ErrBadProDAOExtra},
      {"first block after the range", &pro, 1920010, other, {}},
      {"no-fork chain, exact mark", &no, 1920003, mark, ErrBadNoDAOExtra},
      {"no-fork chain, longer than the mark", &no, 1920003, longer, {}},
      {"no-fork chain, no extra", &no, 1920000, {}, {}},
      {"no fork block", &none, 1920000, other, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto err = VerifyDAOHeaderExtraData(*c.config, headerAt(c.number, c.extra));
    if (c.want) {
      EXPECT_TRUE(common::errors::Is(err, c.want)) << err.Message();
    } else {
      EXPECT_FALSE(err) << err.Message();
    }
  }
}

TEST(DAO, HardForkDrainsIntoTheRefundContract) {
  const std::vector<common::Address> drain = params::DAODrainList();
  const common::Address& refund = params::DAORefundContract();
  // The first pass makes ApplyDAOHardFork create the contract; the second shows that an existing
  // balance of 7 is added to, not replaced.
  for (const bool refundExists : {false, true}) {
    SCOPED_TRACE(refundExists ? "refund contract present" : "refund contract missing");
    core::state::testing::MapReader reader;
    BigInt sum = refundExists ? BigInt(7) : BigInt(0);
    if (refundExists) reader.Put(refund, BigInt(7));
    // Every third drained account is funded; the others do not exist.
    for (size_t i = 0; i < drain.size(); i += 3) {
      // Amounts differ by index, 1000 for the first account and 1003 for the fourth, so crediting
      // the wrong balance changes the sum.
      reader.Put(drain[i], BigInt(1000 + i));
      sum += BigInt(1000 + i);
    }
    core::state::IntraBlockState state(reader);
    ApplyDAOHardFork(state);
    EXPECT_TRUE(state.Exist(refund));
    EXPECT_EQ(state.GetBalance(refund), sum);
    // Covers the unfunded accounts too, which must still read as zero after the move.
    for (const auto& a : drain) EXPECT_TRUE(state.GetBalance(a).IsZero()) << a.Hex();
    EXPECT_FALSE(state.Error());
  }
}

TEST(ForkHashes, PinnedHashAtTheEIP150Block) {
  params::ChainConfig config = params::MainnetChainConfig();
  const Header good = headerAt(2463000, {});
  const Header bad = headerAt(2463000, {'b'});
  // Pinning the hash of good makes bad, which has the same number, the mismatching header.
  config.EIP150Hash = good.Hash();

  EXPECT_FALSE(VerifyForkHashes(config, good, false));
  EXPECT_FALSE(VerifyForkHashes(config, bad, true)) << "uncles are not checked";
  EXPECT_FALSE(VerifyForkHashes(config, headerAt(2463001, {'b'}), false));
  const auto err = VerifyForkHashes(config, bad, false);
  // Hex() brings its own 0x, which substr(2) removes because the expected text already has one.
  EXPECT_EQ(fmt::format("{}", err), fmt::format("homestead gas reprice fork: have 0x{}, want 0x{}",
                                                bad.Hash().Hex().substr(2),
                                                good.Hash().Hex().substr(2)));

  config.EIP150Hash = common::Hash();
  EXPECT_FALSE(VerifyForkHashes(config, bad, false)) << "no pinned hash";
}

}  // namespace
}  // namespace state::consensus::misc
