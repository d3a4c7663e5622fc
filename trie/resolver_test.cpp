#include "trie/resolver.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <random>
#include <set>

#include "common/dbutils/buckets.h"
#include "common/dbutils/keys.h"
#include "crypto/keccak/keccak.h"
#include "ethdb/birch_database.h"
#include "trie/resolver_stateful.h"
#include "trie/resolver_stateful_cached.h"
#include "trie/encoding.h"
#include "trie/stateless_resolver.h"
#include "common/cbor/io.h"
#include "trie/trie.h"
#include "trie/witness_trie.h"

namespace state::trie {
namespace {

using Bytes = std::vector<uint8_t>;
using common::Hash;
using common::errors::Errorf;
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
enum class Mode { kStateful, kCached };

Error Run(Resolver& r, State& s, Mode m) {
  return m == Mode::kStateful ? r.ResolveStateful(s.db.get(), 7) : r.ResolveWithDb(s.db.get(), 7, false);
}

void ResolvePhases(State& s, Trie& t, const std::vector<Hash>& keys, int topLevels,
                   Mode m = Mode::kStateful) {
  std::vector<ResolveRequest> reqs;
  reqs.reserve(keys.size() * 21);
  Resolver r = NewResolver(topLevels, true, 7);
  for (const Hash& k : keys) {
    auto [need, req] = t.NeedResolution({}, k.View());
    if (need) r.AddRequest(&reqs.emplace_back(*req));
  }
  ASSERT_FALSE(Run(r, s, m));
  std::vector<ResolveRequestForCode> creqs;
  creqs.reserve(keys.size());
  r.Reset(topLevels, true, 7);
  for (const Hash& k : keys) {
    if (!s.code.count(k)) continue;
    auto [need, req] = t.NeedResolutonForCode(k, s.accounts[k].CodeHash, true);
    if (need) r.AddCodeRequest(&creqs.emplace_back(*req));
  }
  ASSERT_FALSE(Run(r, s, m));
  r.Reset(topLevels, false, 7);
  for (const Hash& k : keys) {
    for (auto& [slot, v] : s.storage[k]) {
      auto [need, req] = t.NeedResolution(k.View(), Concat(k, slot));
      if (need) r.AddRequest(&reqs.emplace_back(*req));
    }
  }
  ASSERT_FALSE(Run(r, s, m));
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

// Puts into "iTh" the hashes of the account-trie nodes at even depths that a
// trie with only the accounts of loaded in memory leaves unloaded.
int FillIH(State& s, const std::vector<Hash>& loaded) {
  auto t = Trie::New(s.root);
  ResolvePhases(s, *t, loaded, 0);
  std::set<std::string> seen;
  for (auto& [k, a] : s.accounts) {
    auto [need, req] = t->NeedResolution({}, k.View());
    if (!need || req->resolvePos == 0 || req->resolvePos % 2 != 0) continue;
    Bytes packed;
    CompressNibbles(std::span<const uint8_t>(req->resolveHex).first(req->resolvePos), packed);
    if (!seen.insert(std::string(packed.begin(), packed.end())).second) continue;
    EXPECT_FALSE(s.db->Put(dbutils::NameBytes(dbutils::IntermediateTrieHashBucket), packed,
                           req->resolveHash.View()));
  }
  return static_cast<int>(seen.size());
}

TEST(ResolverStateful, RandomRequestsReadBackAndHashToRoot) {
  for (uint64_t seed : {1, 2, 3})
  for (Mode m : {Mode::kStateful, Mode::kCached})
  for (bool ih : {false, true}) {
    if (m == Mode::kStateful && ih) continue;
    SCOPED_TRACE(testing::Message() << "seed " << seed << " cached " << (m == Mode::kCached) << " ih " << ih);
    State s(seed);
    std::vector<Hash> all;
    for (auto& [k, a] : s.accounts) all.push_back(k);
    std::mt19937_64 rng(seed * 77);
    std::shuffle(all.begin(), all.end(), rng);
    auto t = Trie::New(s.root);
    // A first set from the root, then a second one below what it loaded.
    std::vector<Hash> first(all.begin(), all.begin() + 10), second(all.begin() + 10, all.begin() + 60);
    // The cache is made from other accounts' paths, so it holds entries on
    // the requested paths (to be passed over) and off them (to be used).
    if (ih) {
      EXPECT_GT(FillIH(s, std::vector<Hash>(all.begin() + 5, all.begin() + 25)), 0);
    }
    ResolvePhases(s, *t, first, 0, m);
    CheckReadable(s, *t, first);
    EXPECT_EQ(t->Hash(), s.root);
    ResolvePhases(s, *t, second, 0, m);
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


TEST(ResolverStatefulCached, KeysStartKeysAndNextSubtree) {
  struct NextCase {
    Bytes in;
    std::optional<Bytes> out;
  };
  for (const auto& c : std::vector<NextCase>{{{0x12, 0xff}, Bytes{0x13, 0x00}},
                                             {{0x12}, Bytes{0x13}},
                                             {{0xff, 0xff}, std::nullopt},
                                             {{}, std::nullopt}}) {
    EXPECT_EQ(nextSubtree(c.in), c.out);
  }
  const Bytes x{1, 2}, y{1, 2, 0};
  EXPECT_EQ(keyIsBefore(x, x).first, true);  // the cache wins ties
  EXPECT_EQ(keyIsBefore(y, x).first, false);
  EXPECT_EQ(keyIsBefore(std::nullopt, x).first, false);
  EXPECT_EQ(keyIsBefore(x, std::nullopt).first, true);

  ResolveRequest acct = Req({}, {1, 2, 3, 4, 5, 16}, 4);
  Bytes contract(40, 0xcc);
  ResolveRequest st = Req(contract, {1, 2, 3, 9, 16}, 3);
  ResolverStatefulCached r(0, {&acct, &st}, hookSubtrie);
  auto [keys, bits] = r.PrepareResolveParams();
  Bytes stKey = contract;
  stKey.insert(stKey.end(), {0x12, 0x30, 0x00});
  EXPECT_EQ(keys, (std::vector<Bytes>{{0x12, 0x34, 0, 0}, stKey}));
  EXPECT_EQ(bits, (std::vector<unsigned>{16, 332}));
}

TEST(ResolverStatefulCached, NoRequestsAndStaleCache) {
  State s(8, 600);
  auto t = Trie::New(s.root);
  Resolver r = NewResolver(0, true, 1);
  EXPECT_FALSE(r.ResolveWithDb(s.db.get(), 1, false));
  EXPECT_EQ(t->Hash(), s.root);
  // A stale entry off the requested path shows as a mismatching hash.
  std::vector<Hash> all;
  for (auto& [k, a] : s.accounts) all.push_back(k);
  ASSERT_GT(FillIH(s, {all[0], all[300]}), 0);
  const auto ih = dbutils::NameBytes(dbutils::IntermediateTrieHashBucket);
  std::vector<Bytes> stale;
  ASSERT_FALSE(s.db->Walk(ih, Bytes{}, 0, [&](ethdb::ByteView k, ethdb::ByteView) {
    if (k[0] != all[0].View()[0]) stale.emplace_back(k.begin(), k.end());
    return std::pair<bool, Error>{true, Error()};
  }));
  int changed = 0;
  for (const Bytes& k : stale) {
    ASSERT_FALSE(s.db->Put(ih, k, H(Bytes{1}).View()));
    ++changed;
  }
  ASSERT_GT(changed, 0);
  auto [need, req] = t->NeedResolution({}, all[0].View());
  ASSERT_TRUE(need);
  r.AddRequest(&*req);
  Error err = r.ResolveWithDb(s.db.get(), 1, false);
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("mismatching hash"), std::string::npos) << err.Message();
}

TEST(ResolverStatefulCached, BatchSeesCommittedStateOnly) {
  State s(10, 50);
  auto batch = s.db->NewBatch();
  Account extra;
  extra.Reset();
  extra.Nonce = 5;
  Bytes enc(extra.EncodingLengthForStorage());
  extra.EncodeForStorage(enc);
  ASSERT_FALSE(batch->Put(dbutils::NameBytes(dbutils::CurrentStateBucket), Bytes(32, 0x11), enc));
  auto t = Trie::New(s.root);
  auto [need, req] = t->NeedResolution({}, Bytes(32, 0x11));
  ASSERT_TRUE(need);
  Resolver r = NewResolver(0, true, 1);
  r.AddRequest(&*req);
  EXPECT_FALSE(r.ResolveWithDb(batch.get(), 1, false));
  EXPECT_EQ(t->Hash(), s.root);
  EXPECT_FALSE(t->GetAccount(Bytes(32, 0x11)).first);
}

struct MemWitnessStorage final : WitnessStorage {
  std::map<std::pair<uint64_t, uint32_t>, Bytes> records;
  std::pair<Bytes, Error> GetWitnessesForBlock(uint64_t blockNr, uint32_t maxTrieSize) override {
    auto it = records.find({blockNr, maxTrieSize});
    if (it == records.end()) return {Bytes(), Errorf("no record for block {}", blockNr)};
    return {it->second, Error()};
  }
};

Bytes JoinWitnesses(const std::vector<Witness>& ws) {
  Bytes out;
  common::cbor::VectorWriter w(out);
  for (size_t i = 0; i < ws.size(); ++i) {
    if (i > 0) out.push_back(0xBB);
    EXPECT_FALSE(ws[i].WriteTo(w).second);
  }
  return out;
}

// One resolution phase per call, from the database (collecting) or from the
// record (running position).
struct PhaseRunner {
  PhaseRunner(State& s, Trie& t, MemWitnessStorage* store = nullptr) : s(s), t(t), store(store) {}
  State& s;
  Trie& t;
  MemWitnessStorage* store;  // set: stateless
  std::vector<Witness> collected;
  int64_t pos = 0;
  std::deque<ResolveRequest> reqs;

  Error Run(bool accounts, const std::vector<Bytes>& keys) {
    Resolver r = NewResolver(0, accounts, 11);
    for (const Bytes& k : keys) {
      auto contract = accounts ? std::span<const uint8_t>() : std::span<const uint8_t>(k).first(32);
      auto [need, req] = t.NeedResolution(contract, k);
      if (need) r.AddRequest(&reqs.emplace_back(*req));
    }
    if (r.requests.empty()) return Error();
    if (store != nullptr) {
      auto [end, err] = r.ResolveStateless(*store, 11, 1000, pos);
      pos = end;
      return err;
    }
    r.CollectWitnesses(true);
    Error err = r.ResolveStateful(s.db.get(), 11);
    for (auto& w : r.PopCollectedWitnesses()) collected.push_back(std::move(w));
    return err;
  }
};

TEST(ResolverStateless, ReplaysCollectedWitnesses) {
  State s(21, 200, false);
  std::vector<Bytes> acctKeys, slotKeys;
  int n = 0;
  for (auto& [k, a] : s.accounts) {
    if (n++ % 4 != 0) continue;
    acctKeys.emplace_back(k.View().begin(), k.View().end());
    for (auto& [slot, v] : s.storage[k]) slotKeys.push_back(Concat(k, slot));
  }
  ASSERT_FALSE(slotKeys.empty());
  auto t1 = Trie::New(s.root);
  PhaseRunner db{s, *t1};
  // Load a few accounts first so that the requests sit at several depths.
  ASSERT_FALSE(db.Run(true, {acctKeys[0]}));
  db.collected.clear();
  ASSERT_FALSE(db.Run(true, acctKeys));
  ASSERT_FALSE(db.Run(false, slotKeys));
  ASSERT_GT(db.collected.size(), 2u);
  MemWitnessStorage store;
  store.records[{11, 1000}] = JoinWitnesses(db.collected);

  auto t2 = Trie::New(s.root);
  PhaseRunner first{s, *t2};
  ASSERT_FALSE(first.Run(true, {acctKeys[0]}));  // the same trie before resolution
  PhaseRunner sl{s, *t2, &store};
  ASSERT_FALSE(sl.Run(true, acctKeys));
  ASSERT_FALSE(sl.Run(false, slotKeys));
  EXPECT_EQ(sl.pos, static_cast<int64_t>(store.records[{11, 1000}].size()));
  EXPECT_EQ(t2->Hash(), s.root);
  EXPECT_EQ(t2->Hash(), t1->Hash());
  for (const Bytes& k : acctKeys) EXPECT_TRUE(t2->GetAccount(k).second);
  for (const Bytes& k : slotKeys) {
    auto [v, got] = t2->Get(k);
    ASSERT_TRUE(got);
    EXPECT_EQ(Bytes(v.begin(), v.end()), s.storage[common::BytesToHash(std::span(k).first(32))]
                                            [common::BytesToHash(std::span(k).subspan(32))]);
  }
}

TEST(ResolverStateless, PositionsMismatchAndMissingWitnesses) {
  State s(22, 50, false);
  std::vector<Bytes> keys;
  for (auto& [k, a] : s.accounts) keys.emplace_back(k.View().begin(), k.View().end());
  auto t1 = Trie::New(s.root);
  PhaseRunner db{s, *t1};
  ASSERT_FALSE(db.Run(true, {keys[0]}));  // one witness: the whole trie from its root
  MemWitnessStorage store;
  Bytes one = JoinWitnesses(db.collected);
  Bytes two = JoinWitnesses({db.collected[0], db.collected[0]});
  store.records[{11, 1000}] = two;
  const int64_t len = static_cast<int64_t>(two.size());

  // No requests: the position stays, bounded by the record.
  for (int64_t start : {int64_t{0}, len, len + 5}) {
    Resolver r = NewResolver(0, true, 11);
    auto [end, err] = r.ResolveStateless(store, 11, 1000, start);
    EXPECT_FALSE(err);
    EXPECT_EQ(end, std::min(start, len));
  }
  // Two requests for the root node share the first witness; the second is left.
  {
    auto t = Trie::New(s.root);
    auto a = *t->NeedResolution({}, keys[0]).second, b = *t->NeedResolution({}, keys[1]).second;
    Resolver r = NewResolver(0, true, 11);
    r.AddRequest(&a);
    r.AddRequest(&b);
    auto [end, err] = r.ResolveStateless(store, 11, 1000, 0);
    EXPECT_FALSE(err);
    EXPECT_EQ(end, static_cast<int64_t>(one.size()) + 1);
    EXPECT_EQ(t->Hash(), s.root);
    EXPECT_TRUE(t->GetAccount(keys[1]).second);
  }
  // Record used up before the groups: an error naming the request, position 0.
  {
    auto t = Trie::New(s.root);
    auto a = *t->NeedResolution({}, keys[0]).second;
    Resolver r = NewResolver(0, true, 11);
    r.AddRequest(&a);
    auto [end, err] = r.ResolveStateless(store, 11, 1000, len);
    ASSERT_TRUE(err);
    EXPECT_EQ(end, 0);
    EXPECT_NE(err.Message().find("rr{"), std::string::npos) << err.Message();
    EXPECT_NE(err.Message().find("block 11, trie limit 1000"), std::string::npos) << err.Message();
  }
  // A witness of another trie: hooked, then the mismatching-hash error.
  {
    auto t = Trie::New(s.root);
    auto a = *t->NeedResolution({}, keys[0]).second;
    a.resolveHash = H(Bytes{7});
    Resolver r = NewResolver(0, true, 11);
    r.AddRequest(&a);
    auto [end, err] = r.ResolveStateless(store, 11, 1000, 0);
    ASSERT_TRUE(err);
    EXPECT_NE(err.Message().find("mismatching hash"), std::string::npos);
    EXPECT_EQ(end, 0);
  }
  // Storage errors and corrupt records are returned.
  {
    Bytes bad = {0x07, 0x00};
    store.records[{12, 1000}] = bad;
    auto t = Trie::New(s.root);
    auto a = *t->NeedResolution({}, keys[0]).second;
    Resolver r = NewResolver(0, true, 12);
    r.AddRequest(&a);
    EXPECT_TRUE(r.ResolveStateless(store, 12, 1000, 0).second);
    EXPECT_TRUE(r.ResolveStateless(store, 13, 1000, 0).second);
    EXPECT_TRUE(r.ResolveStateless(store, 12, 1000, -1).second);
  }
}

}  // namespace
}  // namespace state::trie
