// Block 0 written straight from the genesis record holds, bucket for bucket
// and byte for byte, what a commit through the states with the whole trie
// unloaded leaves: the replay reads the one and its figures were measured
// on the other.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "common/dbutils/buckets.h"
#include "core/genesis.h"
#include "core/rawdb/accessors_chain.h"
#include "ethdb/birch_database.h"
#include "ethdb/birch_store.h"

namespace state::core {
namespace {

// Every entry of every bucket of the store, by bucket name.
using Contents = std::map<std::string, std::map<std::string, std::string>>;

Contents Everything(ethdb::Database& db) {
  auto* kv = dynamic_cast<ethdb::HasKV*>(&db);
  EXPECT_TRUE(kv != nullptr && kv->KV() != nullptr);
  Contents out;
  auto text = [](ethdb::ByteView b) {
    return std::string(reinterpret_cast<const char*>(b.data()), b.size());
  };
  Error err = kv->KV()->View([&](birch::Tx& tx) {
    return ethdb::store::ForEachTop(tx, [&](ethdb::ByteView name, birch::Bucket& b) {
      auto& entries = out[text(name)];
      return ethdb::store::ForEach(b, [&](ethdb::ByteView k, std::optional<ethdb::ByteView> v) {
        entries[text(k)] = v ? text(*v) : "<bucket>";
        return Error();
      });
    });
  });
  EXPECT_FALSE(err) << err.Message();
  return out;
}

size_t Entries(const Contents& c) {
  size_t n = 0;
  for (const auto& [bucket, entries] : c) n += entries.size();
  return n;
}

// The reference: the states built and committed, then their trie unloaded
// and the kept batch committed again.
std::pair<Contents, Error> ThroughTheStates(const Genesis& g, bool history, Hash& hash) {
  auto db = ethdb::NewMemDatabase();
  auto [b, err] = g.Commit(*db, history);
  if (!err) {
    hash = b.block->Hash();
    CacheGenesisTrie(b);
    err = static_cast<ethdb::DbWithPendingMutations&>(*b.ownDb).Commit().second;
  }
  return {Everything(*db), err};
}

Hash Word(std::mt19937_64& rng) {
  Hash h;
  for (size_t i = 0; i < h.size(); ++i) h.data()[i] = static_cast<uint8_t>(rng());
  return h;
}

// Accounts of every kind a genesis file can give: plain, empty, with a
// nonce, contracts sharing code, code without storage, storage without code,
// storage of zero values only, and storage tries deep enough for cached
// hashes of their own.
Genesis Mixed() {
  std::mt19937_64 rng(11);
  Genesis g;
  g.GasLimit = 5000;
  const std::vector<uint8_t> codes[] = {{0x60, 0x01}, {0x60, 0x02, 0x00}, {0x5b}};
  for (int i = 0; i < 700; ++i) {
    Hash word = Word(rng);
    Address address;
    std::copy_n(word.begin(), address.size(), address.data());
    GenesisAccount& a = g.Alloc[address];
    a.Balance = BigInt(i % 7 == 0 ? 0 : static_cast<int64_t>(rng() >> 8));
    if (i % 5 == 0) a.Nonce = rng() % 1000 + 1;
    if (i % 9 == 0) a.Code = codes[i % 3];
    const int slots = i == 3 ? 400 : i == 4 ? 40 : i % 11 == 0 ? 1 + i % 4 : 0;
    for (int s = 0; s < slots; ++s) a.Storage[Word(rng)] = Word(rng);
    if (i == 6) a.Storage[Word(rng)] = Hash();
    if (i == 8) {
      a.Storage[Word(rng)] = Hash();
      a.Storage[Word(rng)] = common::HexToHash("0x01");
    }
  }
  // Two contracts with one slot key: its preimage is stored once.
  const Hash shared = Word(rng);
  int sharing = 0;
  for (auto& [address, a] : g.Alloc) {
    if (a.Storage.size() > 1 && sharing++ < 2) a.Storage[shared] = Word(rng);
  }
  return g;
}

Genesis OneAccount() {
  Genesis g;
  g.Alloc[common::HexToAddress("0x01")].Balance = BigInt(1);
  return g;
}

TEST(GenesisWrite, HoldsWhatTheStatesWithTheirTrieUnloadedHold) {
  struct Case {
    const char* name;
    Genesis genesis;
    bool storageHashes;  // the reference caches nodes of a storage trie
  };
  const Case cases[] = {
      {"main network", DefaultGenesisBlock(), false},
      {"mixed accounts", Mixed(), true},
      {"one account", OneAccount(), false},
      {"no accounts", Genesis{}, false},
  };
  for (const Case& c : cases) {
    for (bool history : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (history ? ", with history" : ", without history"));
      Hash want;
      auto [reference, rerr] = ThroughTheStates(c.genesis, history, want);
      ASSERT_FALSE(rerr) << rerr.Message();
      size_t storageHashes = 0;
      for (const auto& entry : reference["iTh"]) storageHashes += entry.first.size() > 32;
      EXPECT_EQ(storageHashes > 0, c.storageHashes);
      auto db = ethdb::NewMemDatabase();
      auto [g, err] = c.genesis.CommitUnloaded(*db, history);
      ASSERT_FALSE(err) << err.Message();
      EXPECT_EQ(g.block->Hash(), want);
      EXPECT_EQ(g.tds, nullptr);
      const Contents got = Everything(*db);
      EXPECT_EQ(got.count("iTh") != 0, reference.count("iTh") != 0);
      for (const auto& [bucket, entries] : reference) {
        auto it = got.find(bucket);
        ASSERT_NE(it, got.end()) << "bucket " << bucket << " missing";
        EXPECT_EQ(it->second.size(), entries.size()) << "bucket " << bucket;
        EXPECT_TRUE(it->second == entries) << "bucket " << bucket << " differs";
      }
      EXPECT_EQ(got.size(), reference.size());
    }
  }
}

// Over a batch (any database that is not the store itself) the state goes
// through it and lands when it is committed.
TEST(GenesisWrite, ThroughABatch) {
  const Genesis g = Mixed();
  auto direct = ethdb::NewMemDatabase();
  auto [want, werr] = WriteGenesisState(g.Alloc, true, *direct);
  ASSERT_FALSE(werr) << werr.Message();

  auto db = ethdb::NewMemDatabase();
  auto batch = db->NewBatch();
  auto [root, err] = WriteGenesisState(g.Alloc, true, *batch);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(root, want);
  EXPECT_EQ(Entries(Everything(*db)), 0u) << "nothing before the batch's commit";
  ASSERT_FALSE(batch->Commit().second);
  EXPECT_TRUE(Everything(*db) == Everything(*direct));
}

// A state block 0's change set cannot record fails as the commit through
// the states fails, and leaves nothing behind.
TEST(GenesisWrite, ARefusedChangeSetWritesNothing) {
  Genesis g;
  GenesisAccount& a = g.Alloc[common::HexToAddress("0xc0")];
  a.Code = {0x00};
  std::mt19937_64 rng(5);
  for (int s = 0; s < 70000; ++s) a.Storage[Word(rng)] = common::HexToHash("0x01");
  Hash unused;
  auto [reference, rerr] = ThroughTheStates(g, false, unused);
  ASSERT_TRUE(rerr);
  auto db = ethdb::NewMemDatabase();
  auto [b, err] = g.CommitUnloaded(*db, false);
  EXPECT_EQ(err.Message(), rerr.Message());
  EXPECT_EQ(Entries(Everything(*db)), 0u);
  EXPECT_EQ(rawdb::ReadCanonicalHash(*db, 0), Hash());
}

}  // namespace
}  // namespace state::core
