#include "trie/resolver.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "common/dbutils/buckets.h"
#include "common/dbutils/keys.h"
#include "crypto/keccak/keccak.h"
#include "ethdb/birch_database.h"
#include "trie/resolver_stateful.h"
#include "trie/trie.h"
#include "trie/witness_trie.h"

namespace state::trie {
namespace {

using Bytes = std::vector<uint8_t>;
using common::Hash;
using core::types::accounts::Account;
namespace dbutils = common::dbutils;

Hash H(const Bytes& b) { return Hash(crypto::keccak::Keccak256(b)); }

ResolveRequest Req(Bytes contract, Bytes hex, size_t pos) {
  ResolveRequest r;
  r.contract = std::move(contract);
  r.resolveHex = std::move(hex);
  r.resolvePos = pos;
  return r;
}

TEST(ResolverOrder, SortsByContractPathThenDepthAndKeepsTies) {
  const Bytes a(40, 0x0a), b(40, 0x0b);
  std::vector<ResolveRequest> reqs = {
      Req(b, {1, 2, 16}, 2), Req({}, {5, 16}, 1), Req(a, {0, 3, 16}, 2), Req(a, {0, 16}, 1),
      // Ties: same contract, path above the node and depth; added in this order.
      Req(a, {7, 1, 16}, 1), Req(a, {7, 2, 16}, 1)};
  Resolver r = NewResolver(0, false, 1);
  for (auto& q : reqs) r.AddRequest(&q);
  std::stable_sort(r.requests.begin(), r.requests.end(),
                   [](auto* x, auto* y) { return RequestLess(*x, *y); });
  const std::vector<ResolveRequest*> want = {&reqs[1], &reqs[3], &reqs[2], &reqs[4], &reqs[5],
                                             &reqs[0]};
  EXPECT_EQ(r.requests, want);
  EXPECT_TRUE(r.Less(0, 1));
  EXPECT_FALSE(r.Less(3, 4));
  EXPECT_FALSE(r.Less(4, 3));
}

TEST(ResolverStateful, StartKeysFixedBitsAndGroups) {
  Bytes contract(40, 0xcc);
  struct Case {
    std::vector<ResolveRequest> reqs;
    std::vector<Bytes> keys;
    std::vector<unsigned> bits;
    std::vector<size_t> firsts;
  };
  Bytes storageKey = contract;
  storageKey.insert(storageKey.end(), {0x12, 0x30});
  storageKey.resize(72, 0);
  Bytes acctKey = {0x12, 0x34};
  acctKey.resize(32, 0);
  std::vector<Case> cases;
  cases.push_back({{Req({}, {3, 4, 16}, 0)}, {Bytes(32, 0)}, {0}, {0}});
  cases.push_back({{Req(contract, {1, 2, 3, 4, 16}, 3)}, {storageKey}, {332}, {0}});
  cases.push_back({{Req({}, {1, 2, 3, 4, 5, 16}, 4)}, {acctKey}, {16}, {0}});
  // Two requests for one node form one group; a third at another node opens one.
  cases.push_back({{Req({}, {1, 2, 16}, 1), Req({}, {1, 3, 16}, 1), Req({}, {2, 3, 16}, 1)},
                   {Bytes{0x10}, Bytes{0x20}},
                   {4, 4},
                   {0, 2}});
  for (auto& k : cases.back().keys) k.resize(32, 0);
  for (auto& c : cases) {
    std::vector<ResolveRequest*> ptrs;
    for (auto& q : c.reqs) ptrs.push_back(&q);
    ResolverStateful r(0, ptrs, hookSubtrie);
    auto [keys, bits] = r.PrepareResolveParams();
    EXPECT_EQ(keys, c.keys);
    EXPECT_EQ(bits, c.bits);
    EXPECT_EQ(r.reqIndices, c.firsts);
    EXPECT_EQ(r.rss.size(), c.firsts.size());
  }
  // Both tails of the first group are in its set.
  auto& reqs = cases.back().reqs;
  ResolverStateful r(0, {&reqs[0], &reqs[1], &reqs[2]}, hookSubtrie);
  r.PrepareResolveParams();
  EXPECT_FALSE(r.rss[0]->HashOnly(Bytes{2}));
  EXPECT_FALSE(r.rss[0]->HashOnly(Bytes{3}));
  EXPECT_TRUE(r.rss[0]->HashOnly(Bytes{4}));
}

// Random committed state: plain accounts, contracts with storage and code.
struct State {
  std::unique_ptr<ethdb::BirchDatabase> db = ethdb::NewMemDatabase();
  std::map<Hash, Account> accounts;
  std::map<Hash, std::map<Hash, Bytes>> storage;
  std::map<Hash, Bytes> code;  // by account
  Hash root;

  // The witness format carries no storage size, so witness tests go without.
  explicit State(uint64_t seed, int n = 300, bool sizes = true) {
    std::mt19937_64 rng(seed);
    auto rnd = [&](size_t len) {
      Bytes b(len);
      for (auto& x : b) x = static_cast<uint8_t>(rng());
      return b;
    };
    for (int i = 0; i < n; ++i) {
      Hash addr = H(rnd(20));
      Account acc;
      acc.Reset();
      acc.Nonce = rng() % 1000;
      acc.Balance = BigInt(static_cast<uint64_t>(rng() % 1000000));
      if (i % 3 == 0) {
        acc.Incarnation = 1 + rng() % 3;
        Trie st{Hash()};
        auto& slots = storage[addr];
        const int ns = 1 + static_cast<int>(rng() % 20);
        for (int s = 0; s < ns; ++s) {
          Bytes v = rnd(1 + rng() % 32);
          v[0] |= 1;  // stored without leading zeros
          Hash slot = H(rnd(32));
          slots[slot] = v;
          st.Update(slot.View(), v);
          Bytes key = dbutils::GenerateCompositeStorageKey(addr.View(), acc.Incarnation, slot.View());
          EXPECT_FALSE(db->Put(dbutils::NameBytes(dbutils::CurrentStateBucket), key, v));
        }
        acc.Root = st.Hash();
        Bytes c = rnd(10 + rng() % 50);
        acc.CodeHash = H(c);
        code[addr] = c;
        EXPECT_FALSE(db->Put(dbutils::NameBytes(dbutils::CodeBucket), acc.CodeHash.View(), c));
        if (sizes && i % 2 == 0) {
          acc.HasStorageSize = true;
          acc.StorageSize = static_cast<uint64_t>(ns);
        }
      }
      accounts[addr] = acc;
      Bytes enc(acc.EncodingLengthForStorage());
      acc.EncodeForStorage(enc);
      EXPECT_FALSE(db->Put(dbutils::NameBytes(dbutils::CurrentStateBucket), addr.View(), enc));
    }
    Trie full{Hash()};
    for (auto& [k, a] : accounts) full.UpdateAccount(k.View(), a);
    root = full.Hash();
  }
};

Bytes Concat(const Hash& a, const Hash& b) {
  Bytes k(a.View().begin(), a.View().end());
  k.insert(k.end(), b.View().begin(), b.View().end());
  return k;
}

// Resolves the accounts of keys, then their storage and code, through
// NeedResolution, as the world state's phases do.
void ResolvePhases(State& s, Trie& t, const std::vector<Hash>& keys, int topLevels) {
  std::vector<ResolveRequest> reqs;
  reqs.reserve(keys.size() * 21);
  Resolver r = NewResolver(topLevels, true, 7);
  for (const Hash& k : keys) {
    auto [need, req] = t.NeedResolution({}, k.View());
    if (need) r.AddRequest(&reqs.emplace_back(*req));
  }
  ASSERT_FALSE(r.ResolveStateful(s.db.get(), 7));
  std::vector<ResolveRequestForCode> creqs;
  creqs.reserve(keys.size());
  r.Reset(topLevels, true, 7);
  for (const Hash& k : keys) {
    if (!s.code.count(k)) continue;
    auto [need, req] = t.NeedResolutonForCode(k, s.accounts[k].CodeHash, true);
    if (need) r.AddCodeRequest(&creqs.emplace_back(*req));
  }
  ASSERT_FALSE(r.ResolveStateful(s.db.get(), 7));
  r.Reset(topLevels, false, 7);
  for (const Hash& k : keys) {
    for (auto& [slot, v] : s.storage[k]) {
      auto [need, req] = t.NeedResolution(k.View(), Concat(k, slot));
      if (need) r.AddRequest(&reqs.emplace_back(*req));
    }
  }
  ASSERT_FALSE(r.ResolveStateful(s.db.get(), 7));
}

void CheckReadable(State& s, Trie& t, const std::vector<Hash>& keys) {
  for (const Hash& k : keys) {
    auto [acc, got] = t.GetAccount(k.View());
    ASSERT_TRUE(got);
    ASSERT_TRUE(acc);
    EXPECT_EQ(acc->Nonce, s.accounts[k].Nonce);
    EXPECT_EQ(acc->CodeHash, s.accounts[k].CodeHash);
    if (s.code.count(k)) {
      auto [c, gotCode] = t.GetAccountCode(k.View());
      EXPECT_TRUE(gotCode);
      EXPECT_EQ(Bytes(c.begin(), c.end()), s.code[k]);
    }
    for (auto& [slot, v] : s.storage[k]) {
      auto [val, gotV] = t.Get(Concat(k, slot));
      ASSERT_TRUE(gotV);
      EXPECT_EQ(Bytes(val.begin(), val.end()), v);
    }
  }
}

TEST(ResolverStateful, RandomRequestsReadBackAndHashToRoot) {
  for (uint64_t seed : {1, 2, 3}) {
    State s(seed);
    std::vector<Hash> all;
    for (auto& [k, a] : s.accounts) all.push_back(k);
    std::mt19937_64 rng(seed * 77);
    std::shuffle(all.begin(), all.end(), rng);
    auto t = Trie::New(s.root);
    // A first set from the root, then a second one below what it loaded.
    std::vector<Hash> first(all.begin(), all.begin() + 10), second(all.begin() + 10, all.begin() + 60);
    ResolvePhases(s, *t, first, 0);
    CheckReadable(s, *t, first);
    EXPECT_EQ(t->Hash(), s.root);
    ResolvePhases(s, *t, second, 0);
    CheckReadable(s, *t, first);
    CheckReadable(s, *t, second);
    EXPECT_EQ(t->Hash(), s.root);
  }
}

TEST(ResolverStateful, TopLevelsLoadsWholeShallowTrie) {
  State s(9, 60);
  auto t = Trie::New(s.root);
  const Hash one = s.accounts.begin()->first;
  ResolvePhases(s, *t, {one}, 32);
  for (auto& [k, a] : s.accounts) {
    auto [acc, got] = t->GetAccount(k.View());
    EXPECT_TRUE(got) << "not loaded within the top levels";
  }
  EXPECT_EQ(t->Hash(), s.root);
}

TEST(Resolver, MismatchStaysHookedAndZeroHashIsNotChecked) {
  State s(4, 40);
  const Hash k = s.accounts.begin()->first;
  for (bool zero : {false, true}) {
    auto t = Trie::New(s.root);
    auto [need, req] = t->NeedResolution({}, k.View());
    ASSERT_TRUE(need);
    req->resolveHash = zero ? Hash() : H(Bytes{1});
    Resolver r = NewResolver(0, true, 1);
    r.AddRequest(&*req);
    Error err = r.ResolveStateful(s.db.get(), 1);
    if (zero) {
      EXPECT_FALSE(err);
    } else {
      ASSERT_TRUE(err);
      EXPECT_NE(err.Message().find("mismatching hash: <"), std::string::npos) << err.Message();
    }
    EXPECT_TRUE(t->GetAccount(k.View()).second);
    EXPECT_EQ(t->Hash(), s.root);
  }
}

TEST(Resolver, CollectsOneWitnessPerGroupInOrder) {
  State s(5, 100, false);
  auto t = Trie::New(s.root);
  std::vector<Hash> keys;
  for (auto& [k, a] : s.accounts) keys.push_back(k);
  // Load one account so that others are blocked at different nodes below the root.
  ResolvePhases(s, *t, {keys[0]}, 0);
  std::vector<ResolveRequest> reqs;
  std::set<std::string> nodes;
  for (size_t i = 1; i < keys.size() && nodes.size() < 3; ++i) {
    auto [need, req] = t->NeedResolution({}, keys[i].View());
    if (!need) continue;
    std::string above(req->resolveHex.begin(), req->resolveHex.begin() + req->resolvePos);
    if (nodes.insert(above).second) reqs.push_back(*req);
  }
  ASSERT_EQ(reqs.size(), 3u);
  Resolver r = NewResolver(0, true, 3);
  r.CollectWitnesses(true);
  for (auto it = reqs.rbegin(); it != reqs.rend(); ++it) r.AddRequest(&*it);
  ASSERT_FALSE(r.ResolveStateful(s.db.get(), 3));
  auto ws = r.PopCollectedWitnesses();
  ASSERT_EQ(ws.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    auto wt = BuildTrieFromWitness(ws[i], false, false);
    ASSERT_FALSE(wt.second);
    EXPECT_EQ(wt.first->Hash(), r.requests[i]->resolveHash) << i << " pos " << r.requests[i]->resolvePos;
  }
  EXPECT_TRUE(r.PopCollectedWitnesses().empty());
}

TEST(Resolver, CodeOnlyAndEmptyRangeAndErrors) {
  State s(6, 30);
  Hash contract;
  for (auto& [k, c] : s.code) contract = k;
  auto t = Trie::New(s.root);
  ResolvePhases(s, *t, {contract}, 0);
  // Code only: unload nothing, ask for the size.
  Resolver r = NewResolver(0, true, 1);
  ResolveRequestForCode creq{t.get(), contract, s.accounts[contract].CodeHash, false};
  r.AddCodeRequest(&creq);
  EXPECT_FALSE(r.ResolveStateful(s.db.get(), 1));
  EXPECT_EQ(t->GetAccountCodeSize(contract.View()).first, static_cast<int64_t>(s.code[contract].size()));
  // A code missing from the code bucket.
  ResolveRequestForCode missing{t.get(), contract, H(Bytes{9}), true};
  r.Reset(0, true, 1);
  r.AddCodeRequest(&missing);
  EXPECT_TRUE(r.ResolveStateful(s.db.get(), 1));

  // A storage range without entries hooks nothing.
  int hooks = 0;
  Bytes prefix = dbutils::GenerateStoragePrefix(H(Bytes{42}).View(), 1);
  ResolveRequest empty = Req(prefix, {1, 16}, 0);
  empty.t = t.get();
  ResolverStateful rs(0, {&empty}, [&](ResolveRequest*, NodePtr, const Hash&) {
    ++hooks;
    return Error();
  });
  EXPECT_FALSE(rs.RebuildTrie(s.db.get(), 1, false, false));
  EXPECT_EQ(hooks, 0);

  // No database; a corrupt account record.
  ResolveRequest acct = Req({}, {1, 16}, 0);
  acct.t = t.get();
  ResolverStateful nodb(0, {&acct}, hookSubtrie);
  Error err = nodb.RebuildTrie(nullptr, 1, true, false);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message().rfind("unexpected resolution: ResolveWithDb(db=nil), accounts: true\nsk ", 0), 0u);
  auto bad = ethdb::NewMemDatabase();
  ASSERT_FALSE(bad->Put(dbutils::NameBytes(dbutils::CurrentStateBucket), Bytes(32, 1), Bytes{0xff, 0xff}));
  ResolverStateful corrupt(0, {&acct}, hookSubtrie);
  EXPECT_TRUE(corrupt.RebuildTrie(bad.get(), 1, true, false));
}

}  // namespace
}  // namespace state::trie
