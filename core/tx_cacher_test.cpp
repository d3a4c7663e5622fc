/*
 * Checks how the cacher splits work, that its workers fill the sender caches, and that one cacher
 * exists per worker count. The split is tested without workers, by emptying the queue by hand. The
 * workers are tested by polling the transactions, since nothing signals that they are done. Txs
 * supplies signed transactions whose senders are not yet cached, without which the polling would
 * prove nothing.
 */
#include "core/tx_cacher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "core/block_testing.h"
#include "core/state_test_driver.h"
#include "crypto/crypto.h"
#include "metrics/thread.h"

namespace state::core {
namespace {

using common::math::BigInt;

params::ChainConfig Config() {
  params::ChainConfig c;
  c.ChainID = BigInt(1);
  c.HomesteadBlock = c.EIP155Block = BigInt(0);
  return c;
}

types::Transactions Txs(size_t n, const crypto::PrivateKey& key) {
  types::Transactions txs;
  for (size_t i = 0; i < n; ++i) {
    auto signed_ = testing::SignedTx(Config(), 1, key, i, common::Address(), BigInt(1), 21000,
                                     BigInt(1));
    // A copy without the sender the signing cached.
    txs.push_back(std::make_shared<types::Transaction>(types::txdata(signed_->Inner())));
  }
  return txs;
}

TEST(TxSenderCacher, SplitsIntoStridedTasks) {
  statetest::StartPackages();
  const auto key = testing::TestKey(3);
  const auto signer = types::MakeSigner(Config(), BigInt(1));
  // Five transactions on 4 threads make 2 tasks, three make 1, and sixteen reach the limit of 4;
  // an empty list queues nothing.
  struct Case {
    size_t txs;
    int threads;
    std::vector<std::vector<size_t>> tasks;
  } cases[] = {
      {5, 4, {{0, 2, 4}, {1, 3}}},
      {16, 4, {{0, 4, 8, 12}, {1, 5, 9, 13}, {2, 6, 10, 14}, {3, 7, 11, 15}}},
      {3, 4, {{0, 1, 2}}},
      {0, 4, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.txs);
    // With no workers, nothing else takes requests off the queue. Its room for c.threads requests
    // is enough, as recover makes no more tasks than that and so does not block.
    txSenderCacher cacher(c.threads, false);
    const auto txs = Txs(c.txs, key);
    cacher.recover(signer, txs);
    std::vector<std::vector<size_t>> got;
    txSenderCacherRequest req;
    while (cacher.tasks().TryRecv(&req) == common::chan::Status::kOk) {
      std::vector<size_t> indexes;
      for (size_t i = req.start; i < req.txs->size(); i += static_cast<size_t>(req.inc)) {
        EXPECT_EQ((*req.txs)[i], txs[i]);
        indexes.push_back(i);
      }
      got.push_back(indexes);
    }
    EXPECT_EQ(got, c.tasks);
  }
}

TEST(TxSenderCacher, WorkersCacheEverySender) {
  statetest::StartPackages();
  const auto key = testing::TestKey(4);
  const auto want = crypto::PubkeyToAddress(key.Public);
  const auto signer = types::MakeSigner(Config(), BigInt(1));
  const int64_t before = metrics::ThreadsCreated();
  txSenderCacher* cacher = newTxSenderCacher(3);  // lives as long as its workers
  EXPECT_EQ(metrics::ThreadsCreated() - before, 3);
  types::Blocks blocks;
  types::Transactions all;
  for (int b = 0; b < 3; ++b) {
    types::Header h;
    h.Number = BigInt(b);
    const auto txs = Txs(7, key);
    all.insert(all.end(), txs.begin(), txs.end());
    blocks.push_back(types::NewBlock(h, txs, {}, {}));
  }
  cacher->recoverFromBlocks(signer, blocks);
  // The workers finish on their own; wait for the caches, bounded.
  for (const auto& tx : all) {
    // At most 10,000 sleeps of 1 ms for each transaction, so a worker that never delivers fails
    // the check below after some ten seconds instead of hanging the test.
    for (int i = 0; i < 10'000 && !tx->CachedSender(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(tx->CachedSender(), want);
  }
}

TEST(TxSenderCacher, OneProcessWideCacherPerWorkerCount) {
  statetest::StartPackages();
  txSenderCacher& two = senderCacherWith(2);
  EXPECT_EQ(two.threads(), 2);
  EXPECT_EQ(&senderCacherWith(2), &two);
  EXPECT_NE(&senderCacherWith(3), &two);
  // The count is raised to 1 before the lookup, so both calls find the same map entry.
  EXPECT_EQ(&senderCacherWith(0), &senderCacherWith(1)) << "at least one worker";
}

}  // namespace
}  // namespace state::core
