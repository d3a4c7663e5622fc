#include "trie/resolver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "common/dbutils/buckets.h"
#include "common/dbutils/keys.h"
#include "common/io/io.h"
#include "crypto/keccak/keccak.h"
#include "ethdb/birch_database.h"
#include "ethdb/map_database_testing.h"
#include "trie/resolver_stateful.h"
#include "trie/resolver_stateful_cached.h"
#include "trie/resolver_testing.h"
#include "trie/encoding.h"
#include "trie/stateless_resolver.h"
#include "trie/trie.h"
#include "trie/trie_testing.h"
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

using testing::RandomState;
using testing::StateSpec;

Bytes Concat(const Hash& a, const Hash& b) {
  Bytes k(a.View().begin(), a.View().end());
  k.insert(k.end(), b.View().begin(), b.View().end());
  return k;
}

RandomState World(uint64_t seed, size_t accounts, bool sizes = true) {
  StateSpec spec;
  spec.accounts = accounts;
  spec.storageSizes = sizes;
  return testing::MakeRandomState(seed, spec);
}

// The ways a database resolution can run.
enum class Mode { kStateful, kCached };

Error Resolve(Resolver& r, RandomState& s, Mode m, bool trace) {
  return m == Mode::kStateful ? r.ResolveStateful(s.db.get(), 7)
                              : r.ResolveWithDb(s.db.get(), 7, trace);
}

// Resolves the accounts of keys, then their codes, then their storage,
// through NeedResolution, as the world state's phases do.
void ResolvePhases(RandomState& s, Trie& t, const std::vector<Hash>& keys, int topLevels,
                   Mode m = Mode::kStateful, bool trace = false) {
  std::deque<ResolveRequest> reqs;
  Resolver r = NewResolver(topLevels, true, 7);
  for (const Hash& k : keys) {
    auto [need, req] = t.NeedResolution({}, k.View());
    if (need) r.AddRequest(&reqs.emplace_back(*req));
  }
  ASSERT_FALSE(Resolve(r, s, m, trace));
  std::deque<ResolveRequestForCode> creqs;
  r.Reset(topLevels, true, 7);
  for (const Hash& k : keys) {
    if (!s.code.count(k)) continue;
    auto [need, req] = t.NeedResolutonForCode(k, s.accounts[k].CodeHash, true);
    if (need) r.AddCodeRequest(&creqs.emplace_back(*req));
  }
  ASSERT_FALSE(Resolve(r, s, m, trace));
  r.Reset(topLevels, false, 7);
  for (const Hash& k : keys) {
    for (auto& [slot, v] : s.storage[k]) {
      auto [need, req] = t.NeedResolution(k.View(), Concat(k, slot));
      if (need) r.AddRequest(&reqs.emplace_back(*req));
    }
  }
  ASSERT_FALSE(Resolve(r, s, m, trace));
}

// The "CST" entries a traced cached resolution put its cursor on.
size_t StateEntriesRead(const std::string& trace) {
  std::set<std::string> keys;
  std::istringstream in(trace);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("For loop: ", 0) != 0) continue;
    const size_t comma = line.find(", ");
    if (comma != std::string::npos && comma + 2 < line.size()) keys.insert(line.substr(comma + 2));
  }
  return keys.size();
}

void CheckReadable(RandomState& s, Trie& t, const std::vector<Hash>& keys) {
  for (const Hash& k : keys) {
    auto [acc, got] = t.GetAccount(k.View());
    ASSERT_TRUE(got);
    ASSERT_TRUE(acc);
    EXPECT_EQ(acc->Nonce, s.accounts[k].Nonce);
    EXPECT_EQ(acc->Balance, s.accounts[k].Balance);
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
      auto [full, gotFull] = s.full->Get(Concat(k, slot));
      EXPECT_EQ(Bytes(val.begin(), val.end()), Bytes(full.begin(), full.end()));
    }
  }
}

std::vector<Hash> AccountKeys(const RandomState& s) {
  std::vector<Hash> all;
  for (auto& [k, a] : s.accounts) all.push_back(k);
  return all;
}

TEST(IntermediateHashes, FillerAndCheckerAgreeAndCatchBadEntries) {
  RandomState s = World(31, 300);
  const size_t n = testing::FillIntermediateHashes(*s.db, *s.full, 0.5, 31);
  auto all = testing::BranchHashes(*s.full);
  ASSERT_GT(n, 0u);
  ASSERT_LT(n, all.size());
  size_t storageEntries = 0;
  for (auto& [k, h] : all) storageEntries += k.size() > 32;
  EXPECT_GT(storageEntries, 0u);
  EXPECT_EQ(testing::CheckIntermediateHashes(*s.db), std::vector<std::string>{});

  // A stale account entry, a stale storage entry and an entry at a path where
  // no branch is: each one is reported.
  const auto ih = dbutils::NameBytes(dbutils::IntermediateTrieHashBucket);
  auto acct = std::find_if(all.begin(), all.end(), [](auto& e) { return e.first.size() <= 31; });
  auto stor = std::find_if(all.begin(), all.end(), [](auto& e) { return e.first.size() > 32; });
  ASSERT_FALSE(s.db->Put(ih, acct->first, H(Bytes{1}).View()));
  ASSERT_FALSE(s.db->Put(ih, stor->first, H(Bytes{2}).View()));
  Bytes leafPath(s.accounts.begin()->first.View().begin(), s.accounts.begin()->first.View().end());
  leafPath.resize(20);
  ASSERT_FALSE(s.db->Put(ih, leafPath, H(Bytes{3}).View()));
  EXPECT_EQ(testing::CheckIntermediateHashes(*s.db).size(), 3u);
}

// Loads keys through the plain rebuild, then unloads a random third of the
// loaded branches (storage ones included).
std::unique_ptr<Trie> PartlyEvicted(RandomState& s, const std::vector<Hash>& keys, uint64_t seed) {
  auto t = Trie::New(s.root);
  ResolvePhases(s, *t, keys, 0);
  std::vector<Bytes> paths;
  testing::ForEachBranch(*t, [&](std::span<const uint8_t> p, uint64_t, const node*) {
    if (!p.empty()) paths.emplace_back(p.begin(), p.end());
  });
  std::mt19937_64 rng(seed);
  std::shuffle(paths.begin(), paths.end(), rng);
  paths.resize(paths.size() / 3);
  for (const Bytes& p : paths) t->EvictNode(p);
  return t;
}

TEST(ResolverProperty, RandomRequestsAgreeAcrossResolvers) {
  for (uint64_t seed : {1, 2, 3})
  for (bool evicted : {false, true}) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed << " evicted " << evicted);
    RandomState plain = World(seed, 400), cached = World(seed, 400);
    ASSERT_EQ(plain.root, cached.root);
    ASSERT_GT(testing::FillIntermediateHashes(*cached.db, *cached.full, 0.7, seed), 0u);
    std::vector<Hash> all = AccountKeys(plain);
    std::mt19937_64 rng(seed * 77);
    std::shuffle(all.begin(), all.end(), rng);
    const std::vector<Hash> loaded(all.begin(), all.begin() + 60);
    const std::vector<Hash> asked(all.begin() + 30, all.begin() + 90);

    struct Run {
      RandomState* s;
      Mode m;
      std::unique_ptr<Trie> t;
      size_t read = 0;
    };
    std::vector<Run> runs;
    runs.push_back({&plain, Mode::kStateful, nullptr});
    runs.push_back({&plain, Mode::kCached, nullptr});
    runs.push_back({&cached, Mode::kCached, nullptr});
    for (Run& r : runs) {
      r.t = evicted ? PartlyEvicted(plain, loaded, seed) : Trie::New(plain.root);
      ASSERT_EQ(r.t->Hash(), plain.root);
      ::testing::internal::CaptureStdout();
      ResolvePhases(*r.s, *r.t, asked, 0, r.m, r.m == Mode::kCached);
      r.read = StateEntriesRead(::testing::internal::GetCapturedStdout());
      CheckReadable(*r.s, *r.t, asked);
      EXPECT_EQ(r.t->Hash(), plain.root);
    }
    EXPECT_EQ(testing::ShapeDiff(runs[0].t->root.get(), runs[1].t->root.get()), "");
    EXPECT_EQ(testing::ShapeDiff(runs[0].t->root.get(), runs[2].t->root.get()), "");
    EXPECT_GT(runs[1].read, 0u);
    EXPECT_LT(runs[2].read, runs[1].read);
  }
}

TEST(ResolverStateful, TopLevelsLoadsWholeShallowTrie) {
  for (Mode m : {Mode::kStateful, Mode::kCached}) {
    RandomState s = World(9, 60);
    // The cache must not stand for nodes within the top levels.
    testing::FillIntermediateHashes(*s.db, *s.full, 1, 9);
    auto t = Trie::New(s.root);
    const Hash one = s.accounts.begin()->first;
    ResolvePhases(s, *t, {one}, 32, m);
    for (auto& [k, a] : s.accounts) {
      auto [acc, got] = t->GetAccount(k.View());
      EXPECT_TRUE(got) << "not loaded within the top levels";
    }
    EXPECT_EQ(t->Hash(), s.root);
  }
}

TEST(Resolver, MismatchStaysHookedWithItsWitnessAndZeroHashIsNotChecked) {
  RandomState s = World(4, 40);
  const Hash k = s.accounts.begin()->first;
  for (Mode m : {Mode::kStateful, Mode::kCached})
  for (bool zero : {false, true}) {
    auto t = Trie::New(s.root);
    auto [need, req] = t->NeedResolution({}, k.View());
    ASSERT_TRUE(need);
    req->resolveHash = zero ? Hash() : H(Bytes{1});
    Resolver r = NewResolver(0, true, 1);
    r.CollectWitnesses(true);
    r.AddRequest(&*req);
    Error err = Resolve(r, s, m, false);
    EXPECT_EQ(r.PopCollectedWitnesses().size(), 1u);  // recorded before the check
    if (zero) {
      EXPECT_FALSE(err);
    } else {
      ASSERT_TRUE(err);
      EXPECT_NE(err.Message().find("mismatching hash: <" + common::Bytes2Hex(req->resolveHash.View()) +
                                   ">  " + common::Bytes2Hex(s.root.View()) + " for prefix "),
                std::string::npos)
          << err.Message();
    }
    EXPECT_TRUE(t->GetAccount(k.View()).second);
    EXPECT_EQ(t->Hash(), s.root);
  }
}

TEST(Resolver, CollectsOneWitnessPerGroupInOrder) {
  RandomState s = World(5, 100, false);
  auto t = Trie::New(s.root);
  std::vector<Hash> keys = AccountKeys(s);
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
  ASSERT_FALSE(r.ResolveWithDb(s.db.get(), 3, false));
  auto ws = r.PopCollectedWitnesses();
  ASSERT_EQ(ws.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    auto wt = BuildTrieFromWitness(ws[i], false, false);
    ASSERT_FALSE(wt.second);
    EXPECT_EQ(wt.first->Hash(), r.requests[i]->resolveHash) << i << " pos " << r.requests[i]->resolvePos;
  }
  EXPECT_TRUE(r.PopCollectedWitnesses().empty());
}

TEST(Resolver, CodeOnlyAndEmptyRange) {
  RandomState s = World(6, 30);
  Hash contract;
  for (auto& [k, c] : s.code) contract = k;
  for (Mode m : {Mode::kStateful, Mode::kCached}) {
    auto t = Trie::New(s.root);
    ResolvePhases(s, *t, {contract}, 0);
    // Code only: nothing rebuilt or hooked, the size attached.
    const uint64_t before = t->TrieSize();
    Resolver r = NewResolver(0, true, 1);
    ResolveRequestForCode creq{t.get(), contract, s.accounts[contract].CodeHash, false};
    r.AddCodeRequest(&creq);
    EXPECT_FALSE(Resolve(r, s, m, false));
    EXPECT_EQ(t->GetAccountCodeSize(contract.View()).first,
              static_cast<int64_t>(s.code[contract].size()));
    EXPECT_EQ(t->TrieSize(), before);
    // A code missing from the code bucket.
    ResolveRequestForCode missing{t.get(), contract, H(Bytes{9}), true};
    r.Reset(0, true, 1);
    r.AddCodeRequest(&missing);
    EXPECT_EQ(Resolve(r, s, m, false), ethdb::ErrKeyNotFound);
  }

  // A storage range without entries hooks nothing.
  auto t = Trie::New(s.root);
  int hooks = 0;
  auto count = [&](ResolveRequest*, NodePtr, const Hash&) {
    ++hooks;
    return Error();
  };
  Bytes prefix = dbutils::GenerateStoragePrefix(H(Bytes{42}).View(), 1);
  ResolveRequest empty = Req(prefix, {1, 16}, 0);
  empty.t = t.get();
  ResolverStateful rs(0, {&empty}, count);
  EXPECT_FALSE(rs.RebuildTrie(s.db.get(), 1, false, false));
  ResolverStatefulCached rc(0, {&empty}, count);
  EXPECT_FALSE(rc.RebuildTrie(s.db.get(), 1, false, false, false));
  EXPECT_EQ(hooks, 0);
}

TEST(Resolver, BadInputAndUnsupportedDatabases) {
  auto bad = ethdb::NewMemDatabase();
  ASSERT_FALSE(bad->Put(dbutils::NameBytes(dbutils::CurrentStateBucket), Bytes(32, 1), Bytes{0xff, 0xff}));
  ethdb::testing::MapDatabase map;
  auto mapBatch = map.NewBatch();
  auto t = Trie::New(H(Bytes{5}));
  ResolveRequest acct = Req({}, Bytes(65, 1), 0);
  acct.resolveHex.back() = 16;
  acct.t = t.get();
  struct Case {
    const char* name;
    ethdb::Database* db;
    bool historical;
    std::string prefix;
  };
  const std::vector<Case> cases = {
      {"no database", nullptr, false,
       "unexpected resolution: ResolveWithDb(db=nil), accounts: true\nsk , bits: 0\n at "},
      {"corrupt record", bad.get(), false, "fail DecodeForStorage: "},
      {"no store", &map, false, "only Birch supported yet, given: *state::ethdb::testing::MapDatabase"},
      {"batch without a store", mapBatch.get(), false, "only Birch supported yet, given: *state::ethdb::"},
      {"historical", bad.get(), true, "historical resolver not supported yet"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResolverStatefulCached r(0, {&acct}, hookSubtrie);
    Error err = r.RebuildTrie(c.db, 1, true, c.historical, false);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message().rfind(c.prefix, 0), 0u) << err.Message();
  }
  // The plain rebuild stops the process for history, and returns the
  // decoder's error unchanged.
  EXPECT_DEATH(ResolverStateful(0, {&acct}, hookSubtrie).RebuildTrie(bad.get(), 1, true, true),
               "historical data is not implemented");
  ResolverStateful plain(0, {&acct}, hookSubtrie);
  Error err = plain.RebuildTrie(bad.get(), 1, true, false);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message().find("fail DecodeForStorage"), std::string::npos);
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

// An account key beginning with the given nibbles, the rest random.
Hash KeyWith(const Bytes& nibbles, std::mt19937_64& rng) {
  Hash h;
  for (size_t i = 0; i < h.size(); ++i) h.data()[i] = static_cast<uint8_t>(rng());
  for (size_t i = 0; i < nibbles.size(); ++i) {
    uint8_t& b = h.data()[i / 2];
    b = i % 2 == 0 ? static_cast<uint8_t>((nibbles[i] << 4) | (b & 0x0f))
                   : static_cast<uint8_t>((b & 0xf0) | nibbles[i]);
  }
  return h;
}

TEST(ResolverStatefulCached, WhichCacheEntriesAreUsed) {
  // Branches at 12 (children 3 and 5), 123 (children 0, 7, 8), at 1230,
  // 1237 and 1238, at f (children 0 and f) and at ff.
  const std::vector<Bytes> shape = {{1, 2, 5, 0xa}, {1, 2, 5, 0xb}, {1, 2, 3, 0, 0xa}, {1, 2, 3, 0, 0xb},
                                    {1, 2, 3, 7, 0xa}, {1, 2, 3, 7, 0xb}, {1, 2, 3, 8, 0xa},
                                    {1, 2, 3, 8, 0xb}, {0xf, 0, 0xa}, {0xf, 0, 0xb},
                                    {0xf, 0xf, 1}, {0xf, 0xf, 2}, {0xf, 0xf, 3}};
  struct Case {
    const char* name;
    size_t load;     // index in shape of an account loaded first; npos: none
    size_t ask;      // index of the requested account
    size_t pos;      // the depth of its request
    Bytes bogus;     // path of a wrong cache entry; empty: none
    bool mismatch;   // whether the wrong entry is used
  };
  constexpr size_t none = ~size_t{0};
  const std::vector<Case> cases = {
      {"the requested node's own entry", 8, 10, 2, {0xf, 0xf}, false},
      {"the nibble-0 child at odd depth", 0, 4, 3, {1, 2, 3, 0}, false},
      {"an entry on the requested path", 0, 4, 3, {1, 2, 3, 7}, false},
      {"a sibling's entry", 0, 4, 3, {1, 2, 3, 8}, true},
      {"a last entry of ff", none, 0, 0, {}, false},
      {"a wrong last entry of ff", none, 0, 0, {0xf, 0xf}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937_64 rng(5);
    StateSpec spec;
    spec.accounts = 80;
    for (const Bytes& p : shape) spec.keys.push_back(KeyWith(p, rng));
    RandomState s = testing::MakeRandomState(12, spec);
    ASSERT_GT(testing::FillIntermediateHashes(*s.db, *s.full, 1, 1), 0u);
    if (!c.bogus.empty()) {
      Bytes k;
      CompressNibbles(c.bogus, k);
      ASSERT_FALSE(s.db->Put(dbutils::NameBytes(dbutils::IntermediateTrieHashBucket), k, H(Bytes{1}).View()));
    }
    auto t = Trie::New(s.root);
    if (c.load != none) ResolvePhases(s, *t, {spec.keys[c.load]}, 0);
    const Hash asked = spec.keys[c.ask];
    auto [need, req] = t->NeedResolution({}, asked.View());
    ASSERT_TRUE(need);
    ASSERT_EQ(req->resolvePos, c.pos);
    Resolver r = NewResolver(0, true, 1);
    r.AddRequest(&*req);
    Error err = r.ResolveWithDb(s.db.get(), 1, false);
    if (c.mismatch) {
      ASSERT_TRUE(err);
      EXPECT_NE(err.Message().find("mismatching hash"), std::string::npos) << err.Message();
      continue;
    }
    ASSERT_FALSE(err) << err.Message();
    EXPECT_TRUE(t->GetAccount(asked.View()).second);
    EXPECT_EQ(t->Hash(), s.root);
  }
}

TEST(ResolverStatefulCached, NoRequestsOpenNoTransactionAndStaleEntriesShow) {
  RandomState s = World(8, 600);
  ASSERT_GT(testing::FillIntermediateHashes(*s.db, *s.full, 1, 8), 0u);
  auto t = Trie::New(s.root);
  Resolver r = NewResolver(0, true, 1);
  const int64_t txs = s.db->KV()->Stats().TxN;
  EXPECT_FALSE(r.ResolveWithDb(s.db.get(), 1, false));
  EXPECT_EQ(s.db->KV()->Stats().TxN, txs);
  EXPECT_EQ(t->Hash(), s.root);

  // Every entry off the requested path made stale: the mismatching-hash error.
  const Hash asked = s.accounts.begin()->first;
  const auto ih = dbutils::NameBytes(dbutils::IntermediateTrieHashBucket);
  for (auto& [k, h] : testing::BranchHashes(*s.full)) {
    if (k.size() <= 31 && k[0] != asked.View()[0]) {
      ASSERT_FALSE(s.db->Put(ih, k, H(k).View()));
    }
  }
  auto [need, req] = t->NeedResolution({}, asked.View());
  ASSERT_TRUE(need);
  r.AddRequest(&*req);
  Error err = r.ResolveWithDb(s.db.get(), 1, false);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message().rfind("error in finaliseRoot, for block 1: mismatching hash", 0), 0u)
      << err.Message();
}

TEST(ResolverStatefulCached, BatchSeesCommittedStateOnly) {
  RandomState s = World(10, 50);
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
  common::io::VectorWriter w(out);
  EXPECT_FALSE(WriteWitnesses(ws, w));
  return out;
}

// One resolution phase per call, from the database with witness collection
// or from the record with a running position.
struct PhaseRunner {
  PhaseRunner(RandomState& s, Trie& t, MemWitnessStorage* store = nullptr) : s(s), t(t), store(store) {}
  RandomState& s;
  Trie& t;
  MemWitnessStorage* store;  // set: stateless
  std::vector<Witness> collected;
  int64_t pos = 0;
  std::deque<ResolveRequest> reqs;
  std::deque<ResolveRequestForCode> creqs;

  Error Run(bool accounts, const std::vector<Bytes>& keys, bool codes = false) {
    Resolver r = NewResolver(0, accounts, 11);
    for (const Bytes& k : keys) {
      if (codes) {
        const Hash a = common::BytesToHash(k);
        auto [need, req] = t.NeedResolutonForCode(a, s.accounts[a].CodeHash, true);
        if (need) r.AddCodeRequest(&creqs.emplace_back(*req));
        continue;
      }
      auto contract = accounts ? std::span<const uint8_t>() : std::span<const uint8_t>(k).first(32);
      auto [need, req] = t.NeedResolution(contract, k);
      if (need) r.AddRequest(&reqs.emplace_back(*req));
    }
    if (r.requests.empty() && r.codeRequests.empty()) return Error();
    if (store != nullptr) {
      auto [end, err] = r.ResolveStateless(*store, 11, 1000, pos);
      pos = end;
      return err;
    }
    r.CollectWitnesses(true);
    Error err = r.ResolveWithDb(s.db.get(), 11, false);
    for (auto& w : r.PopCollectedWitnesses()) collected.push_back(std::move(w));
    return err;
  }
};

// Drops what a witness does not carry: loaded code and incarnations.
void AsFromWitness(node* n) {
  if (auto* f = As<fullNode>(n)) {
    for (auto& c : f->Children) AsFromWitness(c.get());
  } else if (auto* d = As<duoNode>(n)) {
    AsFromWitness(d->child1.get());
    AsFromWitness(d->child2.get());
  } else if (auto* sn = As<shortNode>(n)) {
    AsFromWitness(sn->Val.get());
  } else if (auto* a = As<accountNode>(n)) {
    a->code.reset();
    a->Incarnation = 0;
    AsFromWitness(a->storage.get());
  }
}

TEST(ResolverStateless, ReplaysCollectedWitnesses) {
  RandomState s = World(21, 200, false);
  testing::FillIntermediateHashes(*s.db, *s.full, 0.6, 21);
  std::vector<Bytes> acctKeys, contracts, slotKeys;
  int n = 0;
  for (auto& [k, a] : s.accounts) {
    if (n++ % 4 != 0) continue;
    acctKeys.emplace_back(k.View().begin(), k.View().end());
    if (s.code.count(k)) contracts.push_back(acctKeys.back());
    for (auto& [slot, v] : s.storage[k]) slotKeys.push_back(Concat(k, slot));
  }
  ASSERT_FALSE(slotKeys.empty());
  ASSERT_FALSE(contracts.empty());
  // A few accounts loaded first so that the requests sit at several depths.
  auto t1 = Trie::New(s.root);
  PhaseRunner db{s, *t1};
  ASSERT_FALSE(db.Run(true, {acctKeys[0]}));
  db.collected.clear();
  ASSERT_FALSE(db.Run(true, acctKeys));
  ASSERT_FALSE(db.Run(true, contracts, true));
  ASSERT_FALSE(db.Run(false, slotKeys));
  ASSERT_GT(db.collected.size(), 2u);
  MemWitnessStorage store;
  store.records[{11, 1000}] = JoinWitnesses(db.collected);

  auto t2 = Trie::New(s.root);
  PhaseRunner first{s, *t2};
  ASSERT_FALSE(first.Run(true, {acctKeys[0]}));  // the same trie before resolution
  PhaseRunner sl{s, *t2, &store};
  ASSERT_FALSE(sl.Run(true, acctKeys));
  const int64_t afterAccounts = sl.pos;
  ASSERT_FALSE(sl.Run(true, contracts, true));
  EXPECT_EQ(sl.pos, afterAccounts);  // codes are not served from witnesses
  ASSERT_FALSE(sl.Run(false, slotKeys));
  EXPECT_EQ(sl.pos, static_cast<int64_t>(store.records[{11, 1000}].size()));
  EXPECT_EQ(t2->Hash(), s.root);
  AsFromWitness(t1->root.get());
  AsFromWitness(t2->root.get());  // its part loaded before from the database
  EXPECT_EQ(testing::ShapeDiff(t1->root.get(), t2->root.get()), "");
  for (const Bytes& k : acctKeys) EXPECT_TRUE(t2->GetAccount(k).second);
  for (const Bytes& k : slotKeys) {
    auto [v, got] = t2->Get(k);
    ASSERT_TRUE(got);
    EXPECT_EQ(Bytes(v.begin(), v.end()), s.storage[common::BytesToHash(std::span(k).first(32))]
                                            [common::BytesToHash(std::span(k).subspan(32))]);
  }
}

TEST(ResolverStateless, PositionsMismatchAndMissingWitnesses) {
  RandomState s = World(22, 50, false);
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
  // Three requests of which the first two share their node: two witnesses,
  // the third request takes the second. With only the first witness stored,
  // the first group stays hooked and the third request is named.
  {
    auto loadedTrie = [&] {
      auto t = Trie::New(s.root);
      PhaseRunner load{s, *t};
      EXPECT_FALSE(load.Run(true, {keys[0]}));
      return t;
    };
    auto tdb = loadedTrie();
    std::map<std::string, std::vector<ResolveRequest>> byNode;
    for (size_t i = 1; i < keys.size(); ++i) {
      auto [need, req] = tdb->NeedResolution({}, keys[i]);
      if (need) byNode[std::string(req->resolveHex.begin(), req->resolveHex.begin() + req->resolvePos)].push_back(*req);
    }
    auto shared = std::find_if(byNode.begin(), byNode.end(), [](auto& e) { return e.second.size() >= 2; });
    ASSERT_NE(shared, byNode.end());
    auto other = shared == byNode.begin() ? std::next(shared) : byNode.begin();
    ASSERT_NE(other, byNode.end());
    const std::vector<Bytes> asked = {Bytes(shared->second[0].resolveHex.begin(), shared->second[0].resolveHex.end() - 1),
                                      Bytes(shared->second[1].resolveHex.begin(), shared->second[1].resolveHex.end() - 1),
                                      Bytes(other->second[0].resolveHex.begin(), other->second[0].resolveHex.end() - 1)};
    std::vector<Bytes> askedKeys;
    for (const Bytes& hex : asked) {
      Bytes k;
      CompressNibbles(hex, k);
      askedKeys.push_back(k);
    }
    PhaseRunner collect{s, *tdb};
    ASSERT_FALSE(collect.Run(true, askedKeys));
    ASSERT_EQ(collect.collected.size(), 2u);
    MemWitnessStorage pair;
    pair.records[{11, 1000}] = JoinWitnesses(collect.collected);
    pair.records[{12, 1000}] = JoinWitnesses({collect.collected[0]});
    auto tsl = loadedTrie();
    PhaseRunner sl{s, *tsl, &pair};
    ASSERT_FALSE(sl.Run(true, askedKeys));
    EXPECT_EQ(sl.pos, static_cast<int64_t>(pair.records[{11, 1000}].size()));
    for (const Bytes& k : askedKeys) EXPECT_TRUE(tsl->GetAccount(k).second);
    EXPECT_EQ(tsl->Hash(), s.root);

    auto tshort = loadedTrie();
    Resolver r = NewResolver(0, true, 12);
    std::deque<ResolveRequest> reqs;
    for (const Bytes& k : askedKeys) r.AddRequest(&reqs.emplace_back(*tshort->NeedResolution({}, k).second));
    auto [end, err] = r.ResolveStateless(pair, 12, 1000, 0);
    ASSERT_TRUE(err);
    EXPECT_EQ(end, 0);
    EXPECT_NE(err.Message().find(reqs[other->first < shared->first ? 0 : 2].String()), std::string::npos)
        << err.Message();
    EXPECT_TRUE(tshort->GetAccount(askedKeys[other->first < shared->first ? 2 : 0]).second);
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
  // Storage errors, records that do not read, witnesses that do not build
  // and negative positions are returned, with position 0.
  {
    store.records[{12, 1000}] = Bytes{0x07, 0x00};  // a wrong version
    Witness unbuildable;
    unbuildable.Operators.push_back(OperatorBranch{3});  // a branch without children
    store.records[{14, 1000}] = JoinWitnesses({unbuildable});
    struct Case {
      uint64_t block;
      int64_t start;
    };
    for (const Case& c : std::vector<Case>{{12, 0}, {13, 0}, {14, 0}, {11, -1}}) {
      auto t = Trie::New(s.root);
      auto a = *t->NeedResolution({}, keys[0]).second;
      Resolver r = NewResolver(0, true, c.block);
      r.AddRequest(&a);
      auto [end, err] = r.ResolveStateless(store, c.block, 1000, c.start);
      EXPECT_TRUE(err) << c.block;
      EXPECT_EQ(end, 0) << c.block;
      EXPECT_FALSE(t->GetAccount(keys[0]).second) << c.block;
    }
  }
}

}  // namespace
}  // namespace state::trie
