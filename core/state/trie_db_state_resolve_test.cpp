#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "common/dbutils/buckets.h"
#include "common/dbutils/keys.h"
#include "common/hasher.h"
#include "common/io/io.h"
#include "core/state/state_model_testing.h"
#include "core/state/state_testing.h"
#include "core/state/trie_db_state.h"
#include "ethdb/birch_database.h"
#include "trie/constants.h"
#include "trie/hex_to_bin.h"
#include "trie/witness_trie.h"

namespace state::core::state {

// Reaches the resolution pass with a resolve function of the test's own.
struct TrieDbStatePeer {
  static Error Resolve(TrieDbState& s, const std::function<Error(trie::Resolver&)>& fn) {
    return s.resolveStateTrieWithFunc(fn);
  }
};

namespace {

namespace dbutils = common::dbutils;
using testing::Addr;
using testing::Word;

Hash HashOf(std::span<const uint8_t> b) { return common::HashData(b).first; }

SharedBytes B(std::initializer_list<uint8_t> v) { return std::make_shared<const Bytes>(v); }

const Bytes kCode{0x60, 0x01, 0x60, 0x02};

// A state in "CST" and "CODE" and the root of its trie: accounts 1 to 8,
// the even ones with three slots under incarnation 1, account 3 with code.
struct World : testing::HashedStateModel {
  std::unique_ptr<ethdb::BirchDatabase> owner = ethdb::NewMemDatabase();
  ethdb::Database& db = *owner;
  Hash root;

  World() {
    for (uint64_t i = 1; i <= 8; ++i) {
      Account a;
      a.Initialised = true;
      a.Nonce = i;
      if (i % 2 == 0) a.Incarnation = 1;
      if (i == 3) a.CodeHash = HashOf(kCode);
      const Hash h = HashOf(Addr(i).View());
      accounts[h] = a;
      if (i % 2 == 0)
        for (uint8_t k = 1; k <= 3; ++k) storage[h][HashOf(Word(k).View())] = {k, k};
    }
    EXPECT_FALSE(db.Put(dbutils::NameBytes(dbutils::CodeBucket), HashOf(kCode).View(), kCode));
    root = Root();
    const auto cst = dbutils::NameBytes(dbutils::CurrentStateBucket);
    for (auto& [h, a] : accounts) {
      Bytes enc(a.EncodingLengthForStorage());
      a.EncodeForStorage(enc);
      EXPECT_FALSE(db.Put(cst, h.View(), enc));
      for (const auto& [k, v] : storage[h]) {
        Bytes key = dbutils::GenerateCompositeStorageKey(h.View(), a.Incarnation, k.View());
        EXPECT_FALSE(db.Put(cst, key, v));
      }
    }
  }
};

struct MemWitnessStorage final : trie::WitnessStorage {
  std::map<std::pair<uint64_t, uint32_t>, Bytes> records;
  std::pair<Bytes, Error> GetWitnessesForBlock(uint64_t blockNr, uint32_t limit) override {
    auto it = records.find({blockNr, limit});
    if (it == records.end()) return {Bytes(), common::errors::Errorf("no witnesses of {}", blockNr)};
    return {it->second, Error()};
  }
  // The witnesses one after another, as the tool stores them.
  void Put(uint64_t blockNr, const std::vector<trie::Witness>& ws) {
    Bytes& out = records[{blockNr, static_cast<uint32_t>(MaxTrieCacheSize.load())}];
    common::io::VectorWriter w(out);
    ASSERT_FALSE(trie::WriteWitnesses(ws, w));
  }
};

class ResolveTest : public ::testing::Test {
 protected:
  World w;
  std::unique_ptr<TrieDbState> tds = NewTrieDbState(w.root, w.db, 1);
  const Hash h1 = HashOf(Addr(1).View()), h2 = HashOf(Addr(2).View()),
             h3 = HashOf(Addr(3).View()), h4 = HashOf(Addr(4).View());
  const Hash k1 = HashOf(Word(1).View()), k9 = HashOf(Word(9).View());

  // Counts the resolve calls, then resolves from the database.
  int calls = 0;
  std::vector<trie::ResolveRequestForCode> codeRequests;
  Error Resolve() {
    return TrieDbStatePeer::Resolve(*tds, [&](trie::Resolver& r) {
      ++calls;
      for (auto* c : r.codeRequests) codeRequests.push_back(*c);
      return r.ResolveWithDb(&tds->Database(), tds->GetBlockNr(), false);
    });
  }
  // A live record as the intra-block state would hand it over.
  std::shared_ptr<Account> Record(const Hash& h) {
    return std::make_shared<Account>(w.accounts.at(h));
  }
};

TEST_F(ResolveTest, NothingMissingMakesNoCall) {
  tds->StartNewBuffer();
  auto r1 = Record(h1);
  r1->Nonce = 50;
  tds->CurrentBuffer()->accountUpdates[h1] = r1;
  ASSERT_FALSE(Resolve());
  EXPECT_EQ(calls, 1);  // the account group only
  ASSERT_FALSE(tds->UpdateStateTrie().second);

  // The same account again: the trie reaches it.
  calls = 0;
  tds->StartNewBuffer();
  tds->CurrentBuffer()->accountUpdates[h1] = r1;
  ASSERT_FALSE(Resolve());
  EXPECT_EQ(calls, 0);
  auto [witnesses, err] = tds->ResolveStateTrie(true, false);
  ASSERT_FALSE(err);
  EXPECT_TRUE(witnesses.empty());
}

// Accounts and slots only read are resolved and recorded with resolveReads
// alone; the builder then holds fresh copies of every touch.
TEST_F(ResolveTest, ReadsAreResolvedOnlyWithResolveReads) {
  for (bool reads : {false, true}) {
    tds = NewTrieDbState(w.root, w.db, 1);
    tds->resolveReads = reads;
    calls = 0;
    tds->StartNewBuffer();
    ASSERT_FALSE(tds->ReadAccountData(Addr(1)).second);
    ASSERT_FALSE(tds->ReadAccountStorage(Addr(2), 1, Word(1)).second);
    ASSERT_FALSE(Resolve());
    auto [accounts, slots] = tds->ExtractTouches();
    if (!reads) {
      EXPECT_EQ(calls, 0);
      EXPECT_TRUE(accounts.empty());
      EXPECT_TRUE(slots.empty());
      EXPECT_FALSE(tds->GetAccount(h1).second);
      continue;
    }
    EXPECT_EQ(calls, 2);  // accounts, storage
    EXPECT_EQ(accounts, std::vector<Bytes>{h1.Bytes()});
    Bytes slot = h2.Bytes();
    slot.insert(slot.end(), k1.data(), k1.data() + 32);
    EXPECT_EQ(slots, std::vector<Bytes>{slot});
    EXPECT_TRUE(tds->GetAccount(h1).second);
    Bytes key = h2.Bytes();
    key.insert(key.end(), k1.data(), k1.data() + 32);
    EXPECT_TRUE(tds->Trie().Get(key).second);
  }
}

TEST_F(ResolveTest, CodeAndSizeReadGiveOneCodeRequest) {
  tds->resolveReads = true;
  tds->StartNewBuffer();
  ASSERT_FALSE(tds->ReadAccountCodeSize(Addr(3), HashOf(kCode)).second);
  ASSERT_FALSE(tds->ReadAccountCode(Addr(3), HashOf(kCode)).second);
  ASSERT_FALSE(Resolve());
  ASSERT_EQ(codeRequests.size(), 1u);
  EXPECT_TRUE(codeRequests[0].bytecode);
  EXPECT_EQ(codeRequests[0].addrHash, h3);
  auto [code, ok] = tds->Trie().GetAccountCode(h3.View());
  EXPECT_TRUE(ok);
  EXPECT_EQ(Bytes(code.begin(), code.end()), kCode);
}

// A witness carries code, not sizes, and the witness-backed state takes a
// size from the code: a size read alone, with reads tracked for a witness,
// loads the code, and the witness holds it.
TEST_F(ResolveTest, SizeReadForAWitnessLoadsTheCode) {
  tds->resolveReads = true;
  tds->StartNewBuffer();
  auto [size, err] = tds->ReadAccountCodeSize(Addr(3), HashOf(kCode));
  ASSERT_FALSE(err);
  EXPECT_EQ(size, static_cast<int64_t>(kCode.size()));
  ASSERT_FALSE(Resolve());
  ASSERT_EQ(codeRequests.size(), 1u);
  EXPECT_TRUE(codeRequests[0].bytecode);
  auto [witness, werr] = tds->ExtractWitness(false, false);
  ASSERT_FALSE(werr);
  auto [rebuilt, berr] = trie::BuildTrieFromWitness(witness, false, false);
  ASSERT_FALSE(berr);
  EXPECT_EQ(rebuilt->Hash(), w.root);
  auto [code, ok] = rebuilt->GetAccountCode(h3.View());
  ASSERT_TRUE(ok);
  EXPECT_EQ(Bytes(code.begin(), code.end()), kCode);
}

// An account deleted and re-created in one buffer, its old storage behind
// hash nodes but for the slot the new life writes: resolution lists it
// twice; the root calculation takes it once, with the root of its new
// storage, and agrees with the root update and the model.
TEST_F(ResolveTest, DeletedAndRecreatedAccount) {
  for (bool newSlot : {true, false}) {
    tds = NewTrieDbState(w.root, w.db, 1);
    tds->StartNewBuffer();
    Buffer& b = *tds->CurrentBuffer();
    b.deleted.insert(h2);
    b.created.insert(h2);
    auto fresh = std::make_shared<Account>();
    fresh->Initialised = true;
    fresh->Nonce = 1;
    fresh->Incarnation = 2;
    b.accountUpdates[h2] = fresh;
    if (newSlot) b.storageUpdates[h2][k1] = B({0x42});
    ASSERT_FALSE(Resolve());
    const auto& t = tds->LastTouches();
    EXPECT_EQ(std::count(t.accounts.begin(), t.accounts.end(), h2), 2);

    World m;
    m.accounts[h2] = *fresh;
    m.storage.erase(h2);
    if (newSlot) m.storage[h2][k1] = {0x42};
    const Hash want = m.Root();

    auto [calc, err] = tds->CalcTrieRoots(false);
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(calc, want) << newSlot;
    ASSERT_EQ(std::count(t.accounts.begin(), t.accounts.end(), h2), 1);
    const size_t at = std::find(t.accounts.begin(), t.accounts.end(), h2) - t.accounts.begin();
    ASSERT_NE(t.accountValues[at], nullptr);
    EXPECT_EQ(t.accountValues[at]->Root, m.accounts[h2].Root);
    EXPECT_TRUE(t.storage.empty());

    auto [roots, uerr] = tds->UpdateStateTrie();
    ASSERT_FALSE(uerr);
    EXPECT_EQ(roots, std::vector<Hash>{want});
  }
}

// Values for the root calculation: a record with storage updates goes in as
// a copy with the empty root (the buffer's record untouched), a deleted
// account's storage updates are left out, yet resolution loads them.
TEST_F(ResolveTest, TouchValues) {
  tds->StartNewBuffer();
  auto r4 = Record(h4);
  const Hash before = r4->Root;
  tds->CurrentBuffer()->accountUpdates[h4] = r4;
  tds->CurrentBuffer()->storageUpdates[h4][k9] = B({0x09});
  tds->CurrentBuffer()->storageUpdates[h2][k9] = B({0x07});
  tds->CurrentBuffer()->accountUpdates[h2] = Record(h2);
  tds->StartNewBuffer();
  tds->CurrentBuffer()->accountUpdates[h2] = nullptr;
  tds->CurrentBuffer()->deleted.insert(h2);
  ASSERT_FALSE(Resolve());
  EXPECT_EQ(tds->LastTouches().storage.size(), 2u);

  auto [calc, err] = tds->CalcTrieRoots(false);
  ASSERT_FALSE(err) << err.Message();
  const auto& t = tds->LastTouches();
  ASSERT_EQ(t.storage.size(), 1u);
  EXPECT_EQ(0, std::memcmp(t.storage[0].data(), h4.data(), 32));
  const size_t at = std::find(t.accounts.begin(), t.accounts.end(), h4) - t.accounts.begin();
  ASSERT_LT(at, t.accounts.size());
  EXPECT_NE(t.accountValues[at], r4.get());
  EXPECT_EQ(t.accountValues[at]->Root, trie::EmptyRoot);
  EXPECT_EQ(t.accountValues[at]->Nonce, r4->Nonce);
  EXPECT_EQ(r4->Root, before);

  World m;
  m.accounts.erase(h2);
  m.storage.erase(h2);
  m.storage[h4][k9] = {0x09};
  const Hash want = m.Root();
  EXPECT_EQ(calc, want);
  auto [roots, uerr] = tds->UpdateStateTrie();
  ASSERT_FALSE(uerr);
  EXPECT_EQ(roots.back(), want);
}

TEST_F(ResolveTest, WitnessesOnlyWhenAsked) {
  for (bool extract : {false, true}) {
    tds = NewTrieDbState(w.root, w.db, 1);
    tds->StartNewBuffer();
    tds->CurrentBuffer()->accountUpdates[h1] = Record(h1);
    tds->CurrentBuffer()->storageUpdates[h4][k9] = B({0x01});
    tds->CurrentBuffer()->accountUpdates[h4] = Record(h4);
    auto [witnesses, err] = tds->ResolveStateTrie(extract, false);
    ASSERT_FALSE(err) << err.Message();
    EXPECT_TRUE(tds->GetAccount(h1).second);
    EXPECT_EQ(witnesses.empty(), !extract);
  }
}

// The witnesses stored for a block rebuild what the database gave; a block
// without witnesses, or garbage in their place, is an error.
TEST_F(ResolveTest, StatelessFromStoredWitnesses) {
  auto block = [&](TrieDbState& s) {
    s.StartNewBuffer();
    auto r = Record(h4);
    r->Nonce = 77;
    s.CurrentBuffer()->accountUpdates[h4] = r;
    s.CurrentBuffer()->storageUpdates[h4][k9] = B({0x01});
    s.CurrentBuffer()->storageUpdates[h4][k1] = B({});
    s.CurrentBuffer()->accountUpdates[h1] = Record(h1);
  };
  block(*tds);
  auto [witnesses, err] = tds->ResolveStateTrie(true, false);
  ASSERT_FALSE(err);
  MemWitnessStorage store;
  store.Put(1, witnesses);
  auto want = tds->CalcTrieRoots(false);
  ASSERT_FALSE(want.second);

  auto none = ethdb::NewMemDatabase();
  auto stateless = NewTrieDbState(w.root, *none, 1);
  block(*stateless);
  ASSERT_FALSE(stateless->ResolveStateTrieStateless(store));
  EXPECT_EQ(stateless->CalcTrieRoots(false).first, want.first);

  for (const Bytes& record : {Bytes{}, Bytes{0xff, 0x00, 0x13}}) {
    auto s = NewTrieDbState(w.root, *none, 2);
    block(*s);
    MemWitnessStorage bad;
    if (!record.empty()) bad.records[{2, static_cast<uint32_t>(MaxTrieCacheSize.load())}] = record;
    EXPECT_TRUE(s->ResolveStateTrieStateless(bad));
  }
}

TEST_F(ResolveTest, ExtractionConsumesTheBuilder) {
  tds->resolveReads = true;
  tds->StartNewBuffer();
  ASSERT_FALSE(tds->ReadAccountData(Addr(1)).second);
  ASSERT_FALSE(tds->ReadAccountStorage(Addr(2), 1, Word(1)).second);
  ASSERT_FALSE(tds->ResolveStateTrie(false, false).second);

  auto [first, err] = tds->ExtractWitness(false, false);
  ASSERT_FALSE(err);
  auto [rebuilt, berr] = trie::BuildTrieFromWitness(first, false, false);
  ASSERT_FALSE(berr);
  EXPECT_EQ(rebuilt->Hash(), w.root);
  EXPECT_TRUE(rebuilt->GetAccount(h1.View()).second);

  auto [second, err2] = tds->ExtractWitness(false, false);
  ASSERT_FALSE(err2);
  trie::ResolveSet nothing(0);
  auto [empty, err3] = tds->Trie().ExtractWitness(1, false, &nothing);
  ASSERT_FALSE(err3);
  EXPECT_EQ(second, empty);
  EXPECT_LT(second.Operators.size(), first.Operators.size());
}

// The binary witness is the one of the binary copy of the trie; the prefix
// form answers for the sub-trie there and fails where nothing is.
TEST_F(ResolveTest, BinaryAndPrefixWitnesses) {
  tds->resolveReads = true;
  tds->StartNewBuffer();
  ASSERT_FALSE(tds->ReadAccountData(Addr(1)).second);
  ASSERT_FALSE(tds->ResolveStateTrie(false, false).second);
  trie::ResolveSet set(0, true);
  set.AddKey(h1.View());
  auto [want, werr] = trie::HexToBin(tds->Trie())->ExtractWitness(1, false, &set);
  ASSERT_FALSE(werr);
  auto [bin, err] = tds->ExtractWitness(false, true);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(bin, want);

  EXPECT_FALSE(tds->ExtractWitnessForPrefix({}, false, false).second);
  auto empty = NewTrieDbState(Hash(), w.db, 1);
  const uint8_t prefix[] = {1};
  EXPECT_TRUE(empty->ExtractWitnessForPrefix(prefix, false, false).second);
}

TEST_F(ResolveTest, ComputeTrieRoots) {
  tds->StartNewBuffer();
  auto r1 = Record(h1);
  r1->Nonce = 99;
  tds->CurrentBuffer()->accountUpdates[h1] = r1;
  auto [roots, err] = tds->ComputeTrieRoots();
  ASSERT_FALSE(err) << err.Message();
  World m;
  m.accounts[h1].Nonce = 99;
  EXPECT_EQ(roots, std::vector<Hash>{m.Root()});
  EXPECT_TRUE(tds->Buffers().empty());

  // A root the database cannot give: the error, buffers kept.
  auto wrong = NewTrieDbState(HashOf(Bytes{1}), w.db, 1);
  wrong->StartNewBuffer();
  wrong->CurrentBuffer()->accountUpdates[h1] = r1;
  EXPECT_TRUE(wrong->ComputeTrieRoots().second);
  EXPECT_EQ(wrong->Buffers().size(), 1u);
}

}  // namespace
}  // namespace state::core::state
