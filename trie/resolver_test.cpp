/*
 * Builds random committed states and checks that the plain stateful rebuild and the one using
 * cached intermediate hashes load the same nodes from them. The usual path asks a trie through
 * NeedResolution what it lacks, queues pointers to those requests in a Resolver, runs it on the
 * database, then reads accounts and slots back and compares the trie's root hash. ResolvePhases
 * does this for accounts, then code, then storage, and several tests also use it to prepare a
 * partly loaded trie. Other tests call the rebuild classes directly to pin down start keys,
 * grouping, cache use and error texts.
 */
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

// Leaves the trie pointer and the expected hash unset, so a test whose request needs a trie sets t
// itself. The nibbles before pos lead to the node, and those after it are the tail wanted below
// it.
ResolveRequest Req(Bytes contract, Bytes hex, size_t pos) {
  ResolveRequest r;
  r.contract = std::move(contract);
  r.resolveHex = std::move(hex);
  r.resolvePos = pos;
  return r;
}

TEST(ResolverOrder, SortsByContractPathThenDepthAndKeepsTies) {
  const Bytes a(40, 0x0a), b(40, 0x0b);
  // Sorted, the empty contract comes first (index 1), then contract a by path above the node: {0}
  // (3), {0,3} (2), {7} twice (4, 5), and last contract b (0).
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
  // Less takes positions in the sorted r.requests, not in reqs. Positions 3 and 4 hold the tied
  // pair, so it must be false both ways round, and only then does a stable sort keep their order
  // of adding.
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
  // Three nibbles 1,2,3 pack to 0x12 0x30 behind the 40 contract bytes, zero-filled to 72. The
  // fixed bits are 40 * 8 + 3 * 4 = 332.
  Bytes storageKey = contract;
  storageKey.insert(storageKey.end(), {0x12, 0x30});
  storageKey.resize(72, 0);
  Bytes acctKey = {0x12, 0x34};
  acctKey.resize(32, 0);
  std::vector<Case> cases;
  // At depth 0 no bit is fixed, so the range starts at the all-zero key and covers every account.
  cases.push_back({{Req({}, {3, 4, 16}, 0)}, {Bytes(32, 0)}, {0}, {0}});
  cases.push_back({{Req(contract, {1, 2, 3, 4, 16}, 3)}, {storageKey}, {332}, {0}});
  // Four nibbles above the node give 0x12 0x34 and 4 * 4 = 16 fixed bits; the fifth nibble is tail
  // and must not show up in the key.
  cases.push_back({{Req({}, {1, 2, 3, 4, 5, 16}, 4)}, {acctKey}, {16}, {0}});
  // Two requests for one node form one group; a third at another node opens one.
  cases.push_back({{Req({}, {1, 2, 16}, 1), Req({}, {1, 3, 16}, 1), Req({}, {2, 3, 16}, 1)},
                   {Bytes{0x10}, Bytes{0x20}},
                   {4, 4},
                   {0, 2}});
  // Pads just the case added last, whose keys were written as single bytes; each start key for
  // accounts is 32 bytes long.
  for (auto& k : cases.back().keys) k.resize(32, 0);
  for (auto& c : cases) {
    std::vector<ResolveRequest*> ptrs;
    for (auto& q : c.reqs) ptrs.push_back(&q);
    ResolverStateful r(0, ptrs, hookSubtrie);
    auto [keys, bits] = r.PrepareResolveParams();
    EXPECT_EQ(keys, c.keys);
    EXPECT_EQ(bits, c.bits);
    // reqIndices holds the position of the first request of each group: {0, 2} means requests 0
    // and 1 share a group and request 2 starts the next.
    EXPECT_EQ(r.reqIndices, c.firsts);
    EXPECT_EQ(r.rss.size(), c.firsts.size());
  }
  // Both tails of the first group are in its set.
  auto& reqs = cases.back().reqs;
  ResolverStateful r(0, {&reqs[0], &reqs[1], &reqs[2]}, hookSubtrie);
  // The sets in rss are filled by this call, so it has to come before the HashOnly checks. Request
  // {1,2,16} at depth 1 leaves the tail {2,16}, hence nibble 2 must be expanded, while nibble 4,
  // which no request asks for, may stay a hash.
  r.PrepareResolveParams();
  EXPECT_FALSE(r.rss[0]->HashOnly(Bytes{2}));
  EXPECT_FALSE(r.rss[0]->HashOnly(Bytes{3}));
  EXPECT_TRUE(r.rss[0]->HashOnly(Bytes{4}));
}

using testing::RandomState;
using testing::RandomWorld;
using testing::SlotKey;
using testing::StateSpec;

// The ways a database resolution can run.
enum class Mode { kStateful, kCached };

// The trace flag reaches just the cached resolver; in kStateful mode it has no effect.
Error Resolve(Resolver& r, RandomState& s, Mode m, bool trace) {
  return m == Mode::kStateful ? r.ResolveStateful(s.db.get(), 7)
                              : r.ResolveWithDb(s.db.get(), 7, trace);
}

// Resolves the accounts of keys, then their codes, then their storage,
// through NeedResolution, as the world state's phases do.
void ResolvePhases(RandomState& s, Trie& t, const std::vector<Hash>& keys, int topLevels,
                   Mode m = Mode::kStateful, bool trace = false) {
  // The resolver keeps pointers to the requests, so they must not move while more are added.
  // Appending to a deque leaves its elements in place, where a growing vector would relocate them.
  std::deque<ResolveRequest> reqs;
  Resolver r = NewResolver(topLevels, true, 7);
  for (const Hash& k : keys) {
    auto [need, req] = t.NeedResolution({}, k.View());
    if (need) r.AddRequest(&reqs.emplace_back(*req));
  }
  // A failed ASSERT returns from this helper alone; the calling test runs on and meets the trie as
  // it was left.
  ASSERT_FALSE(Resolve(r, s, m, trace));
  std::deque<ResolveRequestForCode> creqs;
  r.Reset(topLevels, true, 7);
  for (const Hash& k : keys) {
    // Looking up with count keeps plain accounts out of s.code, whose keys tell which accounts are
    // contracts.
    if (!s.code.count(k)) continue;
    auto [need, req] = t.NeedResolutonForCode(k, s.accounts[k].CodeHash, true);
    if (need) r.AddCodeRequest(&creqs.emplace_back(*req));
  }
  ASSERT_FALSE(Resolve(r, s, m, trace));
  // Storage comes after the accounts because storage tries hang below account nodes. The flag
  // turns false since these requests are no longer for accounts; reqs just keeps growing, with the
  // first phase's entries unused.
  r.Reset(topLevels, false, 7);
  for (const Hash& k : keys) {
    // Indexing s.storage adds an empty map for a plain account, which is why the state is taken by
    // non-const reference. Such an entry yields no slots and so no requests.
    for (auto& [slot, v] : s.storage[k]) {
      auto [need, req] = t.NeedResolution(k.View(), SlotKey(k, slot));
      if (need) r.AddRequest(&reqs.emplace_back(*req));
    }
  }
  ASSERT_FALSE(Resolve(r, s, m, trace));
}

// The "CST" entries a traced cached resolution put its cursor on.
size_t StateEntriesRead(const std::string& trace) {
  // A set, because the cursor may stand on the same state entry for several loop steps, and it
  // should count once.
  std::set<std::string> keys;
  std::istringstream in(trace);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("For loop: ", 0) != 0) continue;
    // The state key is what follows the first comma and space: "For loop: ab, cd" has its comma at
    // 12, so the key starts at 14 and is "cd". A line with nothing after the comma adds no key.
    const size_t comma = line.find(", ");
    if (comma != std::string::npos && comma + 2 < line.size()) keys.insert(line.substr(comma + 2));
  }
  return keys.size();
}

// The second value of each lookup says whether the loaded part of the trie could answer, the first
// what it answered. An unresolved node therefore fails here as not loaded, not as a missing
// account or slot.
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
      auto [val, gotV] = t.Get(SlotKey(k, slot));
      ASSERT_TRUE(gotV);
      EXPECT_EQ(Bytes(val.begin(), val.end()), v);
      auto [full, gotFull] = s.full->Get(SlotKey(k, slot));
      EXPECT_EQ(Bytes(val.begin(), val.end()), Bytes(full.begin(), full.end()));
    }
  }
}

// Keys come out in ascending order, as the map holds them; tests that need a random choice shuffle
// the result.
std::vector<Hash> AccountKeys(const RandomState& s) {
  std::vector<Hash> all;
  for (auto& [k, a] : s.accounts) all.push_back(k);
  return all;
}

TEST(IntermediateHashes, FillerAndCheckerAgreeAndCatchBadEntries) {
  RandomState s = RandomWorld(31, 300);
  const size_t n = testing::FillIntermediateHashes(*s.db, *s.full, 0.5, 31);
  auto all = testing::BranchHashes(*s.full);
  ASSERT_GT(n, 0u);
  ASSERT_LT(n, all.size());
  size_t storageEntries = 0;
  // Keys above 32 bytes are branches inside a storage trie: a path of 66 nibbles packs to 33
  // bytes, and the 8 incarnation bytes make it 41. A storage root has exactly 32, an account
  // branch at most 31.
  for (auto& [k, h] : all) storageEntries += k.size() > 32;
  EXPECT_GT(storageEntries, 0u);
  EXPECT_EQ(testing::CheckIntermediateHashes(*s.db), std::vector<std::string>{});

  // A stale account entry, a stale storage entry and an entry at a path where
  // no branch is: each one is reported.
  const auto ih = dbutils::NameBytes(dbutils::IntermediateTrieHashBucket);
  auto acct = std::find_if(all.begin(), all.end(), [](auto& e) { return e.first.size() <= 31; });
  auto stor = std::find_if(all.begin(), all.end(), [](auto& e) { return e.first.size() > 32; });
  // The chosen branch may or may not have been among the half written before. Either way this
  // leaves one wrong entry at its key, so the count below does not depend on the random share.
  ASSERT_FALSE(s.db->Put(ih, acct->first, H(Bytes{1}).View()));
  ASSERT_FALSE(s.db->Put(ih, stor->first, H(Bytes{2}).View()));
  Bytes leafPath(s.accounts.begin()->first.View().begin(), s.accounts.begin()->first.View().end());
  // Twenty bytes are 40 nibbles, far deeper than 300 random keys share a prefix. The rebuild at
  // that path finds a single leaf, which is reported as not a branch.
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
    // The root has the empty path and is left out, as evicting it would unload the whole trie.
    // Each path is copied because the span points into a buffer the walk keeps changing.
    if (!p.empty()) paths.emplace_back(p.begin(), p.end());
  });
  std::mt19937_64 rng(seed);
  // In shuffled order a branch can be evicted before or after one that lies above it.
  std::shuffle(paths.begin(), paths.end(), rng);
  paths.resize(paths.size() / 3);
  for (const Bytes& p : paths) t->EvictNode(p);
  return t;
}

TEST(ResolverProperty, RandomRequestsAgreeAcrossResolvers) {
  for (uint64_t seed : {1, 2, 3})
  for (bool evicted : {false, true}) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed << " evicted " << evicted);
    // Equal seeds build equal states, so one copy can stay without cache entries while the other
    // gets them, and results from both can be compared.
    RandomState plain = RandomWorld(seed, 400), cached = RandomWorld(seed, 400);
    ASSERT_EQ(plain.root, cached.root);
    ASSERT_GT(testing::FillIntermediateHashes(*cached.db, *cached.full, 0.7, seed), 0u);
    std::vector<Hash> all = AccountKeys(plain);
    std::mt19937_64 rng(seed * 77);
    std::shuffle(all.begin(), all.end(), rng);
    // The two ranges overlap in accounts 30 to 59. The asked set is thus half loaded before,
    // possibly with evicted parts, and half new.
    const std::vector<Hash> loaded(all.begin(), all.begin() + 60);
    const std::vector<Hash> asked(all.begin() + 30, all.begin() + 90);

    // The traced walk prints what it reads; the untraced one leaves the
    // state cursor behind while cache entries follow one another.
    struct Run {
      RandomState* s;
      Mode m;
      bool traced;
      std::unique_ptr<Trie> t;
      size_t read = 0;
    };
    std::vector<Run> runs;
    runs.push_back({&plain, Mode::kStateful, false, nullptr});
    runs.push_back({&plain, Mode::kCached, true, nullptr});
    runs.push_back({&cached, Mode::kCached, true, nullptr});
    runs.push_back({&cached, Mode::kCached, false, nullptr});
    for (Run& r : runs) {
      // Starting tries are built from plain with the same seed in every run, so the four runs
      // begin with the same nodes loaded and evicted.
      r.t = evicted ? PartlyEvicted(plain, loaded, seed) : Trie::New(plain.root);
      ASSERT_EQ(r.t->Hash(), plain.root);
      ::testing::internal::CaptureStdout();
      ResolvePhases(*r.s, *r.t, asked, 0, r.m, r.traced);
      r.read = StateEntriesRead(::testing::internal::GetCapturedStdout());
      CheckReadable(*r.s, *r.t, asked);
      EXPECT_EQ(r.t->Hash(), plain.root);
    }
    // Equal root hashes would not reveal a node left unloaded, since its hash stands in for it.
    // Comparing shapes with run 0, the plain rebuild, does.
    for (size_t i = 1; i < runs.size(); ++i)
      EXPECT_EQ(testing::ShapeDiff(runs[0].t->root.get(), runs[i].t->root.get()), "") << "run " << i;
    EXPECT_GT(runs[1].read, 0u);
    // Runs 1 and 2 differ just in the cache entries of their databases, so fewer state keys read
    // means that entries replaced parts of the walk.
    EXPECT_LT(runs[2].read, runs[1].read);
  }
}

TEST(ResolverStateful, TopLevelsLoadsWholeShallowTrie) {
  for (Mode m : {Mode::kStateful, Mode::kCached}) {
    RandomState s = RandomWorld(9, 60);
    // The cache must not stand for nodes within the top levels.
    testing::FillIntermediateHashes(*s.db, *s.full, 1, 9);
    auto t = Trie::New(s.root);
    const Hash one = s.accounts.begin()->first;
    ResolvePhases(s, *t, {one}, 32, m);
    // One account was requested, yet all must be loaded: 60 random keys part well above nibble 32,
    // so each leaf hangs within the top levels.
    for (auto& [k, a] : s.accounts) {
      auto [acc, got] = t->GetAccount(k.View());
      EXPECT_TRUE(got) << "not loaded within the top levels";
    }
    EXPECT_EQ(t->Hash(), s.root);
  }
}

TEST(Resolver, MismatchStaysHookedWithItsWitnessAndZeroHashIsNotChecked) {
  RandomState s = RandomWorld(4, 40);
  const Hash k = s.accounts.begin()->first;
  for (Mode m : {Mode::kStateful, Mode::kCached})
  for (bool zero : {false, true}) {
    auto t = Trie::New(s.root);
    auto [need, req] = t->NeedResolution({}, k.View());
    ASSERT_TRUE(need);
    // The request normally carries the hash the trie expects. It is replaced by a wrong one, or by
    // the zero hash, for which the comparison is skipped.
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
    // These hold after the error too: the rebuilt subtrie is hooked in although its hash was
    // refused, and as the state itself is right, the trie still hashes to the root.
    EXPECT_TRUE(t->GetAccount(k.View()).second);
    EXPECT_EQ(t->Hash(), s.root);
  }
}

TEST(Resolver, CollectsOneWitnessPerGroupInOrder) {
  // Storage sizes are switched off because the witness format cannot carry them, and the tries
  // rebuilt from witnesses must hash to the same values.
  RandomState s = RandomWorld(5, 100, false);
  auto t = Trie::New(s.root);
  std::vector<Hash> keys = AccountKeys(s);
  // Load one account so that others are blocked at different nodes below the root.
  ResolvePhases(s, *t, {keys[0]}, 0);
  std::vector<ResolveRequest> reqs;
  std::set<std::string> nodes;
  for (size_t i = 1; i < keys.size() && nodes.size() < 3; ++i) {
    auto [need, req] = t->NeedResolution({}, keys[i].View());
    if (!need) continue;
    // The nibbles above the node serve as its identity. Taking one request per distinct path
    // ensures that three requests make three groups, so three witnesses.
    std::string above(req->resolveHex.begin(), req->resolveHex.begin() + req->resolvePos);
    if (nodes.insert(above).second) reqs.push_back(*req);
  }
  ASSERT_EQ(reqs.size(), 3u);
  Resolver r = NewResolver(0, true, 3);
  r.CollectWitnesses(true);
  // Added in reverse, so that the witnesses match r.requests by index below only if both follow
  // the sorted order. Pointers into the vector are fine here, as it has stopped growing.
  for (auto it = reqs.rbegin(); it != reqs.rend(); ++it) r.AddRequest(&*it);
  ASSERT_FALSE(r.ResolveWithDb(s.db.get(), 3, false));
  auto ws = r.PopCollectedWitnesses();
  ASSERT_EQ(ws.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    auto wt = BuildTrieFromWitness(ws[i], false, false);
    ASSERT_FALSE(wt.second);
    EXPECT_EQ(wt.first->Hash(), r.requests[i]->resolveHash) << i << " pos " << r.requests[i]->resolvePos;
  }
  // Popping hands the witnesses over and leaves the resolver with none.
  EXPECT_TRUE(r.PopCollectedWitnesses().empty());
}

TEST(Resolver, CodeOnlyAndEmptyRange) {
  RandomState s = RandomWorld(6, 30);
  Hash contract;
  // Ends on the last contract in key order; any account with code would do.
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
  // No account has this address hash, so depth 0 below the prefix spans a whole storage trie with
  // no slot in it. Both rebuilds must succeed without calling the hook.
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
  // The key has the length of an account key, so the walk takes the two bytes as an account record
  // and fails to decode them.
  ASSERT_FALSE(bad->Put(dbutils::NameBytes(dbutils::CurrentStateBucket), Bytes(32, 1), Bytes{0xff, 0xff}));
  ethdb::testing::MapDatabase map;
  auto mapBatch = map.NewBatch();
  auto t = Trie::New(H(Bytes{5}));
  // Sixty-four nibbles and the terminator 16 make a full account path. At depth 0 the range covers
  // the whole bucket, so the corrupt record is met whatever its key.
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
    // Searching backwards from position 0 can match just at the start, so this tests for a prefix;
    // what follows it in the message is left open.
    EXPECT_EQ(err.Message().rfind(c.prefix, 0), 0u) << err.Message();
  }
  // The plain rebuild stops the process for history, and returns the
  // decoder's error unchanged.
  EXPECT_DEATH(ResolverStateful(0, {&acct}, hookSubtrie).RebuildTrie(bad.get(), 1, true, true),
               "historical data is not implemented");
  ResolverStateful plain(0, {&acct}, hookSubtrie);
  Error err = plain.RebuildTrie(bad.get(), 1, true, false);
  ASSERT_TRUE(err);
  // The cached resolver puts "fail DecodeForStorage" in front of the same failure; the plain one
  // must not.
  EXPECT_EQ(err.Message().find("fail DecodeForStorage"), std::string::npos);
}
TEST(ResolverStatefulCached, KeysStartKeysAndNextSubtree) {
  struct NextCase {
    Bytes in;
    std::optional<Bytes> out;
  };
  // The successor keeps the length and carries: in {0x12, 0xff} the last byte wraps to 0x00 and
  // the first becomes 0x13. When every byte is 0xff, or there are none, no later subtree exists.
  for (const auto& c : std::vector<NextCase>{{{0x12, 0xff}, Bytes{0x13, 0x00}},
                                             {{0x12}, Bytes{0x13}},
                                             {{0xff, 0xff}, std::nullopt},
                                             {{}, std::nullopt}}) {
    EXPECT_EQ(nextSubtree(c.in), c.out);
  }
  const Bytes x{1, 2}, y{1, 2, 0};
  EXPECT_EQ(keyIsBefore(x, x).first, true);  // the cache wins ties
  EXPECT_EQ(keyIsBefore(y, x).first, false);
  // An absent key sorts after every present one, so a cursor that has run out lets the other go
  // on.
  EXPECT_EQ(keyIsBefore(std::nullopt, x).first, false);
  EXPECT_EQ(keyIsBefore(x, std::nullopt).first, true);

  ResolveRequest acct = Req({}, {1, 2, 3, 4, 5, 16}, 4);
  Bytes contract(40, 0xcc);
  ResolveRequest st = Req(contract, {1, 2, 3, 9, 16}, 3);
  ResolverStatefulCached r(0, {&acct, &st}, hookSubtrie);
  auto [keys, bits] = r.PrepareResolveParams();
  Bytes stKey = contract;
  stKey.insert(stKey.end(), {0x12, 0x30, 0x00});
  // Unlike the plain resolver's, these keys are not padded to 32 or 72 bytes. The storage request
  // stops at depth 3, so its fourth nibble 9 is masked out and the byte is 0x30, not 0x39.
  EXPECT_EQ(keys, (std::vector<Bytes>{{0x12, 0x34, 0, 0}, stKey}));
  EXPECT_EQ(bits, (std::vector<unsigned>{16, 332}));
}

// An account key beginning with the given nibbles, the rest random.
Hash KeyWith(const Bytes& nibbles, std::mt19937_64& rng) {
  Hash h;
  for (size_t i = 0; i < h.size(); ++i) h.data()[i] = static_cast<uint8_t>(rng());
  for (size_t i = 0; i < nibbles.size(); ++i) {
    uint8_t& b = h.data()[i / 2];
    // Even positions fill the high half of a byte and odd ones the low half: {0xf, 0, 0xa} gives
    // 0xf0, then 0xa with a random low half.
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
  // Loading account 0 opens branch 12 and leaves 123 as a hash, so account 4 is requested at depth
  // 3. Packed, 123 is 0x12 0x30, the same bytes as the entry for 1230, so the first seek must
  // accept an equal key. The walk has to go down into 1237 to reach the account, but takes 1238
  // from the cache. An entry at ff has no next subtree, so the walk must end after it.
  const std::vector<Case> cases = {
      {"the requested node's own entry", 8, 10, 2, {0xf, 0xf}, false},
      {"the nibble-0 child at odd depth, sought from its packed path", 0, 4, 3, {1, 2, 3, 0}, true},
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
      // Replaces the right hash stored for this branch. If the resolver uses the entry, the
      // rebuilt hash comes out wrong; if it walks the state instead, nothing shows. The error thus
      // tells which entries were used.
      ASSERT_FALSE(s.db->Put(dbutils::NameBytes(dbutils::IntermediateTrieHashBucket), k, H(Bytes{1}).View()));
    }
    auto t = Trie::New(s.root);
    // Runs the plain rebuild, which does not read the cache, so the wrong entry cannot disturb the
    // preparation.
    if (c.load != none) ResolvePhases(s, *t, {spec.keys[c.load]}, 0);
    const Hash asked = spec.keys[c.ask];
    auto [need, req] = t->NeedResolution({}, asked.View());
    ASSERT_TRUE(need);
    // Guards the set-up: at another depth the case would exercise a different path from the one
    // its name gives.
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

TEST(ResolverStatefulCached, AccountWalkJumpsOverStorage) {
  // Contracts with hundreds of slots: an account walk that stepped over
  // every storage entry (or every storage cache entry) would read more
  // entries than there are slots.
  for (double cachedShare : {0.0, 1.0}) {
    SCOPED_TRACE(::testing::Message() << "cache share " << cachedShare);
    StateSpec spec;
    spec.accounts = 40;
    spec.contractEvery = 4;
    spec.maxSlots = 300;
    RandomState s = testing::MakeRandomState(21, spec);
    size_t slots = 0;
    for (const auto& [k, m] : s.storage) slots += m.size();
    if (cachedShare > 0) {
      ASSERT_GT(testing::FillIntermediateHashes(*s.db, *s.full, cachedShare, 21), 0u);
    }
    auto t = Trie::New(s.root);
    std::deque<ResolveRequest> reqs;
    Resolver r = NewResolver(0, true, 7);
    for (const Hash& k : AccountKeys(s)) {
      // With nothing loaded, every account is blocked at the root, so all requests fall into one
      // group and one walk over the state.
      auto [need, req] = t->NeedResolution({}, k.View());
      ASSERT_TRUE(need);
      r.AddRequest(&reqs.emplace_back(*req));
    }
    // The totals keep running across resolutions, so the work of this one is the difference.
    const CachedResolveCounts before = CachedResolveTotals();
    ASSERT_FALSE(r.ResolveWithDb(s.db.get(), 7, false));
    const uint64_t read = CachedResolveTotals().entries - before.entries;
    EXPECT_EQ(t->Hash(), s.root);
    for (const Hash& k : AccountKeys(s)) {
      auto [acc, got] = t->GetAccount(k.View());
      ASSERT_TRUE(got && acc);
      // The storage root has to come from the account record, because the walk does not read the
      // slots.
      EXPECT_EQ(acc->Root, s.accounts[k].Root);
    }
    // More than 160 slots keep the next limit meaningful: half of them is at least 80, twice the
    // 40 account records the walk has to read.
    EXPECT_GT(slots, 4 * spec.accounts);
    EXPECT_LT(read, slots / 2);
  }
}

TEST(ResolverStatefulCached, NoRequestsOpenNoTransactionAndStaleEntriesShow) {
  RandomState s = RandomWorld(8, 600);
  ASSERT_GT(testing::FillIntermediateHashes(*s.db, *s.full, 1, 8), 0u);
  auto t = Trie::New(s.root);
  Resolver r = NewResolver(0, true, 1);
  // TxN counts the store's transactions; with no request queued it must not move.
  const int64_t txs = s.db->KV()->Stats().TxN;
  EXPECT_FALSE(r.ResolveWithDb(s.db.get(), 1, false));
  EXPECT_EQ(s.db->KV()->Stats().TxN, txs);
  EXPECT_EQ(t->Hash(), s.root);

  // Every entry off the requested path made stale: the mismatching-hash error.
  const Hash asked = s.accounts.begin()->first;
  const auto ih = dbutils::NameBytes(dbutils::IntermediateTrieHashBucket);
  for (auto& [k, h] : testing::BranchHashes(*s.full)) {
    // Up to 31 bytes selects account branches, and a different first byte keeps them off the
    // requested path. Such entries get used in place of the state, so their wrong hashes reach the
    // root.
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
  RandomState s = RandomWorld(10, 50);
  auto batch = s.db->NewBatch();
  Account extra;
  extra.Reset();
  extra.Nonce = 5;
  Bytes enc(extra.EncodingLengthForStorage());
  extra.EncodeForStorage(enc);
  // The record goes into the batch alone and is not committed, so the store below it does not have
  // the account.
  ASSERT_FALSE(batch->Put(dbutils::NameBytes(dbutils::CurrentStateBucket), Bytes(32, 0x11), enc));
  auto t = Trie::New(s.root);
  auto [need, req] = t->NeedResolution({}, Bytes(32, 0x11));
  ASSERT_TRUE(need);
  Resolver r = NewResolver(0, true, 1);
  r.AddRequest(&*req);
  // The batch is accepted as a database, but resolution reads the store beneath it. Had the
  // pending account been seen, the rebuilt root would differ from s.root.
  EXPECT_FALSE(r.ResolveWithDb(batch.get(), 1, false));
  EXPECT_EQ(t->Hash(), s.root);
  EXPECT_FALSE(t->GetAccount(Bytes(32, 0x11)).first);
}

}  // namespace
}  // namespace state::trie
