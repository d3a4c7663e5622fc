// Many threads filling the caches of the same fresh transactions at once:
// every thread sees the one sender and the one hash. Run under
// ThreadSanitizer as well, where a torn or unpublished cache shows as a race.
#include <gtest/gtest.h>

#include <latch>
#include <memory>
#include <thread>
#include <vector>

#include "core/types/transaction_signing.h"
#include "crypto/crypto.h"

namespace state::core::types {
namespace {

TEST(TransactionConcurrency, SenderAndHashAreFilledOnce) {
  constexpr int kThreads = 8;
  constexpr int kTxs = 24;
  auto [key, kerr] =
      crypto::HexToECDSA("b71c71a67e1177ad4e901695e1b4b9ee17ae16c6668d313eac2f96dbcda3f291");
  ASSERT_FALSE(kerr);
  const common::Address want = crypto::PubkeyToAddress(key.Public);
  EIP155Signer signer(1);

  // Signed once; each round makes fresh transactions with empty caches.
  std::vector<txdata> signedContent;
  std::vector<common::Hash> wantHash;
  for (int i = 0; i < kTxs; ++i) {
    txdata d;
    d.AccountNonce = static_cast<uint64_t>(i);
    d.Price = 1;
    d.GasLimit = 21000;
    d.Recipient = common::Address(std::array<uint8_t, 20>{static_cast<uint8_t>(i)});
    auto [tx, err] = SignTx(Transaction(std::move(d)), signer, key);
    ASSERT_FALSE(err);
    signedContent.push_back(tx->Inner());
    wantHash.push_back(tx->Hash());
  }

  for (int round = 0; round < 4; ++round) {
    std::vector<std::shared_ptr<Transaction>> txs;
    for (const txdata& d : signedContent) txs.push_back(std::make_shared<Transaction>(d));
    std::vector<std::vector<common::Address>> senders(kThreads);
    std::vector<std::vector<common::Hash>> hashes(kThreads);
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        // Half the threads walk the list backwards so that both ends race.
        for (int k = 0; k < kTxs; ++k) {
          const Transaction& tx = *txs[t % 2 ? kTxs - 1 - k : k];
          senders[t].push_back(Sender(signer, tx).first);
          hashes[t].push_back(tx.Hash());
          (void)tx.Size();
        }
      });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) {
      for (int k = 0; k < kTxs; ++k) {
        int i = t % 2 ? kTxs - 1 - k : k;
        EXPECT_EQ(senders[t][k], want) << "thread " << t << " tx " << i;
        EXPECT_EQ(hashes[t][k], wantHash[i]) << "thread " << t << " tx " << i;
      }
    }
    for (const auto& tx : txs) EXPECT_EQ(tx->CachedSender(), want);
  }
}

}  // namespace
}  // namespace state::core::types
