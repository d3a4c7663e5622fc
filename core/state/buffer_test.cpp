/*
 * Checks merging and detaching on small hand-made hashes. Merging must lay newer entries over
 * older ones without dropping any, and must share the value objects; detaching must separate only
 * the buffer it is called on. The second test therefore merges first, detaches next and then
 * alters the shared record to see which side notices.
 */
#include "core/state/buffer.h"

#include <gtest/gtest.h>

namespace state::core::state {
namespace {

Hash H(uint8_t b) {
  Hash h;
  // Only the last byte is set, so distinct arguments give distinct hashes.
  h.data()[31] = b;
  return h;
}

SharedBytes B(std::initializer_list<uint8_t> v) { return std::make_shared<const Bytes>(v); }

TEST(BufferTest, MergeReplacesLaterAndRemovesNothing) {
  const Hash a = H(1), b = H(2), k1 = H(10), k2 = H(11);
  Buffer agg;
  agg.storageUpdates[a][k1] = B({1});
  agg.storageUpdates[a][k2] = B({2});
  agg.storageReads[a].insert(k1);
  agg.codeUpdates[a] = B({0x60});
  agg.accountUpdates[a] = std::make_shared<Account>();
  agg.accountUpdates[b] = std::make_shared<Account>();

  Buffer later;  // deletes a, rewrites one of its slots, reads b
  later.accountUpdates[a] = nullptr;
  later.deleted.insert(a);
  // An empty byte string stands for zero, so after the merge the slot must still be present, with
  // an empty value.
  later.storageUpdates[a][k2] = B({});
  later.storageReads[a].insert(k2);
  later.accountReads.insert(b);
  later.created.insert(b);
  later.codeReads[b] = H(7);
  later.codeSizeReads[b] = H(8);
  agg.merge(later);

  // The deleted account keeps the earlier slot update next to its deletion.
  ASSERT_EQ(agg.storageUpdates[a].size(), 2u);
  EXPECT_EQ(*agg.storageUpdates[a][k1], Bytes{1});
  EXPECT_TRUE(agg.storageUpdates[a][k2]->empty());
  EXPECT_EQ(agg.storageReads[a].size(), 2u);
  EXPECT_TRUE(agg.deleted.contains(a));
  // Checked before the lookup below, because operator[] would itself insert a null entry and let
  // that check pass.
  ASSERT_TRUE(agg.accountUpdates.contains(a));
  EXPECT_EQ(agg.accountUpdates[a], nullptr);
  EXPECT_NE(agg.accountUpdates[b], nullptr);
  EXPECT_EQ(agg.codeUpdates.count(a), 1u);
  EXPECT_TRUE(agg.accountReads.contains(b));
  EXPECT_TRUE(agg.created.contains(b));
  EXPECT_EQ(agg.codeReads[b], H(7));
  EXPECT_EQ(agg.codeSizeReads[b], H(8));
  // Values are shared with the merged buffer.
  EXPECT_EQ(agg.storageUpdates[a][k2].get(), later.storageUpdates[a][k2].get());
}

TEST(BufferTest, DetachFreezesTheFinishedBufferOnly) {
  const Hash a = H(1), gone = H(2);
  auto live = std::make_shared<Account>();
  live->Nonce = 1;
  Buffer finished, agg;
  finished.accountUpdates[a] = live;
  finished.accountUpdates[gone] = nullptr;
  agg.merge(finished);
  finished.detachAccounts();

  live->Nonce = 2;  // the intra-block state goes on changing its record
  live->SetIncarnation(3);
  EXPECT_EQ(finished.accountUpdates[a]->Nonce, 1u);
  EXPECT_EQ(finished.accountUpdates[a]->Incarnation, 0u);
  // Merged before the detach, so this side still holds the live record.
  EXPECT_EQ(agg.accountUpdates[a].get(), live.get());
  EXPECT_EQ(finished.accountUpdates[gone], nullptr);
}

}  // namespace
}  // namespace state::core::state
