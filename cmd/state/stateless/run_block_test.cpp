/*
 * Runs runBlock on hand-made blocks under the mainnet configuration, with a map as the state
 * before the block and recording writers in place of a database. The cases cover the block reward,
 * the DAO balance move and the wording of both errors. Each case builds its own state and writers,
 * so nothing carries over from one to the next.
 */
#include "cmd/state/stateless/run_block.h"

#include <gtest/gtest.h>

#include "consensus/ethash/ethash.h"
#include "core/block_testing.h"
#include "core/state/state_testing.h"
#include "params/dao.h"
#include "params/networks.h"

namespace state::cmd::state::stateless {
namespace {

using common::errors::Error;
using common::math::BigInt;
using core::state::testing::Addr;
using core::state::testing::MapReader;
using core::state::testing::RecordingWriter;

// Number picks the fork rules and the reward, and coinbase receives that reward. With no uncles
// and, by default, no transactions, the reward is all the coinbase gets.
std::shared_ptr<core::types::Block> EmptyBlock(uint64_t number, const common::Address& coinbase,
                                               core::types::Transactions txs = {}) {
  core::types::Header h;
  h.Number = BigInt(static_cast<unsigned long>(number));
  h.Difficulty = BigInt(131072);
  h.GasLimit = 8000000;
  h.Coinbase = coinbase;
  return core::types::NewBlock(h, txs, {}, {});
}

std::string Text(const common::errors::Error& e) { return fmt::format("{}", e); }

TEST(RunBlock, EmptyBlockStillFinalisesAndCommits) {
  const params::ChainConfig& config = params::MainnetChainConfig();
  const common::Address miner = Addr(0xC0FFEE);
  MapReader reader;
  core::state::IntraBlockState ibs(reader);
  RecordingWriter txnWriter, blockWriter;
  auto block = EmptyBlock(1, miner);
  // The null chain context goes no further than the transaction loop, which has nothing to run in
  // this block.
  ASSERT_FALSE(runBlock(ibs, txnWriter, blockWriter, config, nullptr, *block));
  EXPECT_TRUE(txnWriter.calls.empty());
  // Block 1 falls under the first mainnet reward, 5 ether, written here as 5 * 10^18 wei.
  EXPECT_EQ(ibs.GetBalance(miner), BigInt(5) * BigInt(1000000000000000000ul));
  ASSERT_EQ(blockWriter.records.size(), 1u);
  EXPECT_EQ(blockWriter.records[0]->Balance, BigInt(5) * BigInt(1000000000000000000ul));
  EXPECT_EQ(blockWriter.CallsOf(miner).size(), 1u);
}

TEST(RunBlock, DaoBlockMovesTheDrainedBalances) {
  const params::ChainConfig& config = params::MainnetChainConfig();
  ASSERT_TRUE(config.DAOForkBlock);
  const uint64_t fork = config.DAOForkBlock->Uint64();
  MapReader reader;
  const std::vector<common::Address> drain = params::DAODrainList();
  reader.Put(drain[0], BigInt(700));
  reader.Put(drain[1], BigInt(11));
  core::state::IntraBlockState ibs(reader);
  RecordingWriter txnWriter, blockWriter;
  ASSERT_FALSE(runBlock(ibs, txnWriter, blockWriter, config, nullptr, *EmptyBlock(fork, Addr(1))));
  // 700 + 11 = 711: the refund contract had nothing before, and the miner is another address, so
  // its reward does not disturb the sum.
  EXPECT_EQ(ibs.GetBalance(params::DAORefundContract()), BigInt(711));
  EXPECT_EQ(ibs.GetBalance(drain[0]), BigInt(0));
}

TEST(RunBlock, FailuresNameTheirPart) {
  const params::ChainConfig& config = params::MainnetChainConfig();
  // A transaction from an account that has nothing to pay with.
  core::types::txdata d;
  // The reader is empty, so the sender has neither this nonce nor a balance. The check below takes
  // just the prefix, leaving the reason for the refusal open.
  d.AccountNonce = 5;
  d.Price = BigInt(1);
  d.GasLimit = 21000;
  d.Recipient = Addr(2);
  d.V = BigInt(27);
  d.R = BigInt(1);
  d.S = BigInt(1);
  auto tx = std::make_shared<core::types::Transaction>(std::move(d));
  std::unique_ptr<consensus::ethash::Ethash> engine = consensus::ethash::NewFullFaker();
  core::testing::EngineOnlyChain chain(engine.get());
  {
    MapReader reader;
    core::state::IntraBlockState ibs(reader);
    RecordingWriter txnWriter, blockWriter;
    Error err = runBlock(ibs, txnWriter, blockWriter, config, &chain,
                         *EmptyBlock(5, Addr(1), core::types::Transactions{tx}));
    EXPECT_EQ(Text(err).rfind(fmt::format("tx {:x} failed: ", tx->Hash()), 0), 0u) << Text(err);
  }
  {
    MapReader reader;
    core::state::IntraBlockState ibs(reader);
    RecordingWriter txnWriter, blockWriter;
    blockWriter.FailOn("UpdateAccountData", common::errors::Wrap(Error(), "disk full"));
    // No transaction is needed to reach the failing writer: the reward alone changes the miner's
    // account, and CommitBlock has to write that change.
    Error err = runBlock(ibs, txnWriter, blockWriter, config, nullptr, *EmptyBlock(9, Addr(1)));
    EXPECT_EQ(Text(err), "commiting block 9 failed: disk full");
  }
}

}  // namespace
}  // namespace state::cmd::state::stateless
