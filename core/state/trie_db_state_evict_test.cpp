/*
 * Tests eviction on a trie filled with two generations of accounts, under blocks 7 and 8. The
 * fixture captures the log and restores the global log handler and cache limit afterwards, so a
 * test may lower the limit freely. The cases cover an unreached limit, a halved one, the printed
 * accounting checks and lookup by node hash.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "common/dbutils/buckets.h"
#include "common/hasher.h"
#include "core/state/trie_db_state.h"
#include "ethdb/map_database_testing.h"
#include "log/log.h"
#include "log/testing.h"

namespace state::core::state {
namespace {

// Hashes the number's eight bytes, lowest first: 7000 is 0x1b58, so the input starts 58 1b and the
// rest is zero.
Hash HashOf(uint64_t i) {
  uint8_t b[8];
  for (int k = 0; k < 8; ++k) b[k] = static_cast<uint8_t>(i >> (8 * k));
  return common::HashData(b).first;
}

class EvictTest : public ::testing::Test {
 protected:
  EvictTest() {
    // Two generations of accounts: blocks 7 and 8.
    for (uint64_t block : {7u, 8u}) {
      tds->SetBlockNr(block);
      // Needed in each round, because UpdateStateTrie drops the current buffer and CurrentBuffer
      // would return null.
      tds->StartNewBuffer();
      for (uint64_t i = 0; i < 100; ++i) {
        auto a = std::make_shared<Account>();
        a->Initialised = true;
        // Nonces and address hashes come from 7000 to 7099 and 8000 to 8099, so the second round
        // adds accounts instead of replacing the first.
        a->Nonce = block * 1000 + i;
        tds->CurrentBuffer()->accountUpdates[HashOf(block * 1000 + i)] = a;
      }
      EXPECT_FALSE(tds->UpdateStateTrie().second);
    }
    root = tds->LastRoot();
    // Swapped only after the setup, so that the capture starts with what the test itself logs.
    saved_ = log::Root().GetHandler();
    log::Root().SetHandler(capture.Handler());
  }
  ~EvictTest() override {
    log::Root().SetHandler(saved_);
    MaxTrieCacheSize = savedLimit_;
  }

  // Declared before tds, and so destroyed after it: the state keeps a pointer to the database.
  ethdb::testing::MapDatabase db;
  std::unique_ptr<TrieDbState> tds = NewTrieDbState(Hash(), db, 7);
  Hash root;
  log::testing::Capture capture;

 private:
  log::HandlerPtr saved_;
  const uint64_t savedLimit_ = MaxTrieCacheSize;
};

// std::get throws when the value has another type, so this checks the logged type as well.
uint64_t U(const log::LogValue& v) { return std::get<uint64_t>(v.storage()); }

TEST_F(EvictTest, BelowTheLimitEvictsNothingButEmptiesTheIncarnations) {
  tds->incarnationMap[HashOf(1)] = 3;
  const uint64_t size = tds->Eviction().TotalSize();
  ASSERT_GT(size, 0u);
  tds->EvictTries(false);
  EXPECT_TRUE(tds->incarnationMap.empty());
  EXPECT_EQ(tds->Eviction().TotalSize(), size);
  EXPECT_EQ(tds->Trie().TrieSize(), size);
  EXPECT_EQ(tds->LastRoot(), root);

  ASSERT_EQ(capture.MessagesWithKeys(),
            std::vector<std::string>{"Memory nodes size hashes alloc sys numGC"});
  // The context alternates keys and values, which puts the five values at the odd indexes 1 to 9.
  const log::Record r = capture.Records()[0];
  EXPECT_EQ(r.lvl, log::LvlInfo);
  EXPECT_EQ(U(r.ctx[1]), size);
  EXPECT_EQ(U(r.ctx[3]), tds->Trie().HashMapSize());
  EXPECT_GE(U(r.ctx[7]), U(r.ctx[5]));  // the heap in use was obtained from the system
  EXPECT_EQ(U(r.ctx[9]), 0u);
}

TEST_F(EvictTest, DownToTheLimitOldestFirst) {
  const uint64_t before = tds->Eviction().TotalSize();
  // Half the current size cannot be met without unloading something; EvictTries reads the limit
  // when called.
  MaxTrieCacheSize = before / 2;
  tds->EvictTries(false);
  EXPECT_LE(tds->Eviction().TotalSize(), MaxTrieCacheSize.load());
  EXPECT_LT(tds->Eviction().TotalSize(), before);
  EXPECT_EQ(tds->Trie().TrieSize(), tds->Eviction().TotalSize());
  // Unloading must not change the root, since a hash node stands in for what was removed.
  EXPECT_EQ(tds->LastRoot(), root);
  EXPECT_FALSE(db.data[std::string(common::dbutils::IntermediateTrieHashBucket)].empty())
      << "unloaded branches leave their hashes";
  // Block 7 went first: its accounts are behind hash nodes now.
  EXPECT_FALSE(tds->Trie().GetAccount(HashOf(7000).View()).second);
  EXPECT_EQ(tds->TriePruningDebugDump().find("Block: 7\n"), std::string::npos);
}

TEST_F(EvictTest, PrintChecksPassOnAConsistentTrie) {
  const uint64_t size = tds->Eviction().TotalSize(), nodes = tds->Eviction().NumberOf();
  ::testing::internal::CaptureStdout();
  tds->EvictTries(true);
  const std::string out = ::testing::internal::GetCapturedStdout();
  // The limit is not lowered here, so the same size and count are expected before and after. The
  // two check lines appear twice because the accounting is checked on both sides of the eviction.
  const std::string head = fmt::format(
      "\n[Before] Actual nodes size: {0}, accounted size: {0}\n"
      "number of leaves: {1}\n"
      "checking number --> ok\n"
      "checking size --> ok\n"
      "checking number --> ok\n"
      "checking size --> ok\n"
      "[After] Actual nodes size: {0}, accounted size: {0}\n"
      "number of leaves: {1}\n",
      size, nodes);
  ASSERT_EQ(out.substr(0, head.size()), head);
  // numGC starts at 1 so that the final comparison with 0 proves it was parsed.
  unsigned long nodesSize = 0, alloc = 0, sys = 0, numGC = 1;
  int end = 0;
  const std::string tail = out.substr(head.size());
  // The allocator figures vary between runs, so they are parsed, not compared as text. %n stores
  // the characters consumed without adding to the count of 4, and matching it to the tail's length
  // shows that nothing follows.
  ASSERT_EQ(std::sscanf(tail.c_str(), "Eviction done. Nodes size: %lu, alloc: %lu, sys: %lu, numGC: %lu\n%n",
                        &nodesSize, &alloc, &sys, &numGC, &end),
            4)
      << out;
  EXPECT_EQ(static_cast<size_t>(end), tail.size()) << out;
  EXPECT_EQ(nodesSize, size);
  EXPECT_GE(sys, alloc);
  EXPECT_EQ(numGC, 0u);
}

TEST_F(EvictTest, PrintStopsOnAnAccountingMismatch) {
  // This style runs the test anew in a child process instead of continuing from a bare fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  static constexpr uint8_t kPath[] = {1, 2, 3};
  tds->Eviction().BranchNodeCreated(kPath);  // accounted, not in the trie
  // The number is compared before the size, so its message is the one that appears.
  EXPECT_DEATH(tds->EvictTries(true), "account number mismatch: trie=[0-9]+ eviction=[0-9]+");
}

TEST_F(EvictTest, NodeByHash) {
  const Bytes enc = tds->GetNodeByHash(root);
  ASSERT_FALSE(enc.empty());
  // A node is stored under the hash of its encoding, so hashing the result must give back the
  // root.
  EXPECT_EQ(common::HashData(enc).first, root);
  EXPECT_TRUE(tds->GetNodeByHash(HashOf(12345)).empty());
  EXPECT_NE(tds->TriePruningDebugDump().find("Block: 8\n"), std::string::npos);
}

}  // namespace
}  // namespace state::core::state
