#include "core/state/trie_state_writer.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

#include "common/dbutils/buckets.h"
#include "common/hasher.h"
#include "core/state/ibs_fixture.h"
#include "core/state/state_model_testing.h"
#include "ethdb/map_database_testing.h"
#include "trie/constants.h"

namespace state::core::state {
namespace {

Hash HashOf(std::span<const uint8_t> b) { return common::HashData(b).first; }

class WriterTest : public ::testing::Test {
 protected:
  ethdb::testing::MapDatabase db;
  std::unique_ptr<TrieDbState> tds = NewTrieDbState(Hash(), db, 0);
  TrieStateWriter w{*tds};
  Context ctx = EIP158(true);
  const Address addr = Addr(1);
  const Hash addrHash = HashOf(addr.View());
  void SetUp() override { tds->StartNewBuffer(); }
};

TEST_F(WriterTest, StorageValuesAreTrimmed) {
  struct Case {
    const char* name;
    Hash value;
    Bytes stored;
  } cases[] = {
      {"zero is empty", Hash(), {}},
      {"0x00..00ff is ff", Word(0xff), {0xff}},
      {"inner zeros kept", Word(0x1000ff), {0x10, 0x00, 0xff}},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(w.WriteAccountStorage(ctx, addr, 1, Word(7), Hash(), c.value));
    EXPECT_EQ(*tds->CurrentBuffer()->storageUpdates[addrHash][HashOf(Word(7).View())], c.stored)
        << c.name;
  }
}

// The code too: an account re-created in the same buffer without code must
// not be handed the old one by the root update.
TEST_F(WriterTest, DeleteDropsOnlyTheCurrentBuffersSlotsAndCode) {
  const Bytes code{0x60, 0x00};
  ASSERT_FALSE(w.WriteAccountStorage(ctx, addr, 1, Word(1), Hash(), Word(1)));
  tds->StartNewBuffer();
  ASSERT_FALSE(w.WriteAccountStorage(ctx, addr, 1, Word(2), Hash(), Word(2)));
  ASSERT_FALSE(w.UpdateAccountCode(addrHash, 1, HashOf(code), code));
  ASSERT_FALSE(w.DeleteAccount(ctx, addr, Account()));
  const Buffer& b = *tds->CurrentBuffer();
  EXPECT_FALSE(b.storageUpdates.contains(addrHash));
  EXPECT_FALSE(b.codeUpdates.contains(addrHash));
  EXPECT_TRUE(b.deleted.contains(addrHash));
  ASSERT_TRUE(b.accountUpdates.contains(addrHash));
  EXPECT_EQ(b.accountUpdates.at(addrHash), nullptr);
  EXPECT_TRUE(tds->Buffers().front()->storageUpdates.contains(addrHash));
}

TEST_F(WriterTest, CreateContractGivesConsecutiveIncarnations) {
  auto& pre = db.data[std::string(common::dbutils::PreimagePrefix)];
  // No buffered record: only the created set and the preimage.
  ASSERT_FALSE(w.CreateContract(addr));
  EXPECT_TRUE(tds->CurrentBuffer()->created.contains(addrHash));
  EXPECT_EQ(pre[std::string(addrHash.data(), addrHash.data() + 32)], addr.Bytes());
  EXPECT_TRUE(tds->incarnationMap.empty());

  for (uint64_t want : {1u, 2u}) {  // created, destroyed, created again
    auto acc = std::make_shared<Account>();
    ASSERT_FALSE(w.UpdateAccountData(ctx, addr, Account(), acc));
    EXPECT_EQ(tds->CurrentBuffer()->accountUpdates[addrHash].get(), acc.get());
    ASSERT_FALSE(w.CreateContract(addr));
    EXPECT_EQ(acc->Incarnation, want);
    EXPECT_EQ(tds->incarnationMap[addrHash], want);
    ASSERT_FALSE(w.DeleteAccount(ctx, addr, Account()));
  }
}

TEST_F(WriterTest, CreatedCodeIsRecordedUnlessItWasRead) {
  tds->resolveReads = true;
  const Bytes read{0x01}, created{0x02};
  tds->ResolveSetBuilder().ReadCode(addrHash.View(), HashOf(read));
  ASSERT_FALSE(w.UpdateAccountCode(addrHash, 1, HashOf(read), read));
  ASSERT_FALSE(w.UpdateAccountCode(Addr(2) == addr ? addrHash : HashOf(Addr(2).View()), 1,
                                   HashOf(created), created));
  EXPECT_FALSE(tds->ResolveSetBuilder().createdCodes().contains(HashOf(read)));
  EXPECT_TRUE(tds->ResolveSetBuilder().createdCodes().contains(HashOf(created)));
  EXPECT_EQ(*tds->CurrentBuffer()->codeUpdates[addrHash], read);
}

using Model = testing::StateModel;

// Random blocks of transactions through the intra-block state, one writer
// per transaction, with one buffer per transaction or one per block (where
// an account self-destructed and re-created shares a buffer): the
// pre-computed root is the block's state; each buffer's root is the state
// after it, and the last is the trie's root afterwards.
TEST(TrieStateWriterProperty, RandomBlocksGiveTheRootsOfTheirStates) {
  for (uint32_t seed = 1; seed <= 16; ++seed) {
    const bool bufferPerTx = seed % 2 == 1;
    std::mt19937 rng(seed);
    auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
    ethdb::testing::MapDatabase db;
    auto tds = NewTrieDbState(Hash(), db, 0);
    const Context ctx = EIP158(true);
    Model m;
    for (int block = 0; block < 6; ++block) {
      IntraBlockState ibs(*tds);
      std::vector<Hash> want;
      const int txs = 1 + static_cast<int>(pick(4));
      for (int tx = 0; tx < txs; ++tx) {
        if (bufferPerTx || tx == 0) tds->StartNewBuffer();
        for (int op = 0; op < 5; ++op) {
          const Address a = Addr(1 + pick(6));
          auto it = m.accounts.find(a);
          const uint32_t kind = pick(6);
          // Creation, or re-creation after a self-destruct: as on chain, never
          // over a live account (its nonce makes the address collide).
          if (it == m.accounts.end()) {
            ibs.CreateAccount(a, true);
            ibs.SetNonce(a, 1);
            Model::Acc fresh{1, 0, {}, {}};
            if (pick(2) == 0) {
              fresh.code = Bytes{0x60, static_cast<uint8_t>(pick(256))};
              ibs.SetCode(a, fresh.code);
              // What the block's database writer would store.
              const Hash ch = HashOf(fresh.code);
              ASSERT_FALSE(db.Put(common::dbutils::NameBytes(common::dbutils::CodeBucket), ch.View(),
                                  fresh.code));
            }
            m.accounts[a] = fresh;
          } else if (kind <= 1) {
            ibs.Suicide(a);
            m.accounts.erase(it);
            break;  // a self-destructed account stays so for the transaction
          } else if (kind == 2) {
            ibs.AddBalance(a, BigInt(5));
            it->second.balance += 5;
          } else {
            const Hash key = Word(pick(4));
            const Hash value = kind == 3 ? Hash() : Word(1 + pick(1000));
            ibs.SetState(a, key, value);
            if (value == Hash())
              it->second.slots.erase(key);
            else
              it->second.slots[key] = value;
          }
        }
        TrieStateWriter w(*tds);
        ASSERT_FALSE(ibs.FinalizeTx(ctx, w));
        ASSERT_FALSE(ibs.Error()) << ibs.Error().Message();
        if (bufferPerTx || tx + 1 == txs) want.push_back(m.Root());
      }
      ASSERT_FALSE(tds->ResolveStateTrie(false, false).second);
      auto [calc, cerr] = tds->CalcTrieRoots(false);
      ASSERT_FALSE(cerr) << cerr.Message();
      ASSERT_EQ(calc, want.back()) << "seed " << seed << " block " << block;
      auto [roots, err] = tds->UpdateStateTrie();
      ASSERT_FALSE(err) << err.Message();
      ASSERT_EQ(roots, want) << "seed " << seed << " block " << block;
      EXPECT_EQ(tds->LastRoot(), want.back());
    }
  }
}

}  // namespace
}  // namespace state::core::state
