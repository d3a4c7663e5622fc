// The stateless resolver: witnesses collected while resolving from the
// database, replayed phase by phase from a record, and the errors of a
// record that does not match the requests (positions, missing witnesses).
#include "trie/stateless_resolver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "common/io/io.h"
#include "crypto/keccak/keccak.h"
#include "trie/resolver.h"
#include "trie/resolver_testing.h"
#include "trie/trie.h"
#include "trie/trie_testing.h"
#include "trie/witness_trie.h"

namespace state::trie {
namespace {

using Bytes = std::vector<uint8_t>;
using common::Hash;
using common::errors::Errorf;
using testing::RandomState;
using testing::RandomWorld;
using testing::SlotKey;

Hash H(const Bytes& b) { return Hash(crypto::keccak::Keccak256(b)); }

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
  PhaseRunner(RandomState& s, Trie& t, MemWitnessStorage* store = nullptr)
      : s(s), t(t), store(store) {}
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
  RandomState s = RandomWorld(21, 200, false);
  testing::FillIntermediateHashes(*s.db, *s.full, 0.6, 21);
  std::vector<Bytes> acctKeys, contracts, slotKeys;
  int n = 0;
  for (auto& [k, a] : s.accounts) {
    if (n++ % 4 != 0) continue;
    acctKeys.emplace_back(k.View().begin(), k.View().end());
    if (s.code.count(k)) contracts.push_back(acctKeys.back());
    for (auto& [slot, v] : s.storage[k]) slotKeys.push_back(SlotKey(k, slot));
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
  RandomState s = RandomWorld(22, 50, false);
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
      if (need)
        byNode[std::string(req->resolveHex.begin(), req->resolveHex.begin() + req->resolvePos)]
            .push_back(*req);
    }
    auto shared =
        std::find_if(byNode.begin(), byNode.end(), [](auto& e) { return e.second.size() >= 2; });
    ASSERT_NE(shared, byNode.end());
    auto other = shared == byNode.begin() ? std::next(shared) : byNode.begin();
    ASSERT_NE(other, byNode.end());
    const std::vector<Bytes> asked = {
        Bytes(shared->second[0].resolveHex.begin(), shared->second[0].resolveHex.end() - 1),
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
    for (const Bytes& k : askedKeys)
      r.AddRequest(&reqs.emplace_back(*tshort->NeedResolution({}, k).second));
    auto [end, err] = r.ResolveStateless(pair, 12, 1000, 0);
    ASSERT_TRUE(err);
    EXPECT_EQ(end, 0);
    EXPECT_NE(err.Message().find(reqs[other->first < shared->first ? 0 : 2].String()),
              std::string::npos)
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
