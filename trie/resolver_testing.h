// Test harness of the resolvers, shared by their tests and the resolver
// benchmark:
//
//   MakeRandomState          random committed state in an in-memory store
//                            (plain accounts, contracts with storage under
//                            72-byte keys, code in "CODE") and the whole trie
//                            over it, hashed; RandomWorld the same with only
//                            the account count and storage sizes chosen.
//   SlotKey                  a storage slot's key in the trie: account hash,
//                            then slot hash.
//   BranchHashes             every branch of such a trie that may have an
//                            intermediate hash: its "iTh" key and hash.
//   FillIntermediateHashes   a random share of them written to "iTh".
//   CheckIntermediateHashes  every "iTh" entry recomputed from "CST" alone.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/bytes.h"
#include "common/dbutils/buckets.h"
#include "common/dbutils/keys.h"
#include "common/errors/panic.h"
#include "common/math/bigint.h"
#include "core/types/accounts/account.h"
#include "crypto/keccak/keccak.h"
#include "ethdb/birch_database.h"
#include "trie/encoding.h"
#include "trie/node.h"
#include "trie/resolver_stateful.h"
#include "trie/trie.h"

namespace state::trie::testing {

using Bytes = std::vector<uint8_t>;

struct StateSpec {
  size_t accounts = 300;
  // Every n-th account is a contract with 1..maxSlots slots and code; 0: none.
  size_t contractEvery = 3;
  size_t maxSlots = 20;
  // Every other contract carries a storage size (the witness format has none).
  bool storageSizes = true;
  // Account keys taken before the random ones.
  std::vector<common::Hash> keys;
};

struct RandomState {
  std::unique_ptr<ethdb::BirchDatabase> db;
  std::map<common::Hash, Account> accounts;
  std::map<common::Hash, std::map<common::Hash, Bytes>> storage;
  std::map<common::Hash, Bytes> code;  // by account
  std::unique_ptr<Trie> full;          // everything loaded
  common::Hash root;
};

namespace detail {

inline Bytes Join(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  Bytes k(a.begin(), a.end());
  k.insert(k.end(), b.begin(), b.end());
  return k;
}

// One multi-put of sorted (key, value) runs per bucket.
inline Error PutSorted(ethdb::Database& db,
                       const std::vector<std::pair<std::string_view, std::vector<std::pair<Bytes, Bytes>>*>>& runs) {
  std::vector<ethdb::Value> tuples;
  for (auto& [bucket, kvs] : runs) {
    std::sort(kvs->begin(), kvs->end());
    const auto name = common::dbutils::NameBytes(bucket);
    for (const auto& [k, v] : *kvs) {
      tuples.emplace_back(name);
      tuples.emplace_back(k);
      tuples.emplace_back(v);
    }
  }
  if (tuples.empty()) return Error();
  return db.MultiPut(tuples).second;
}

template <class F>
void VisitBranches(const node* n, Bytes& path, uint64_t incarnation, const F& f) {
  if (n == nullptr) return;
  auto visitChild = [&](const node* c, uint8_t nibble) {
    path.push_back(nibble);
    VisitBranches(c, path, incarnation, f);
    path.pop_back();
  };
  if (auto* fn = As<fullNode>(n)) {
    for (uint8_t i = 0; i < 16; ++i) visitChild(fn->Children[i].get(), i);
  } else if (auto* d = As<duoNode>(n)) {
    auto [i1, i2] = d->childrenIdx();
    visitChild(d->child1.get(), i1);
    visitChild(d->child2.get(), i2);
  } else if (auto* s = As<shortNode>(n)) {
    const size_t at = path.size();
    path.insert(path.end(), s->Key.begin(), s->Key.end());
    if (!path.empty() && path.back() == 16) path.pop_back();
    VisitBranches(s->Val.get(), path, incarnation, f);
    path.resize(at);
    return;
  } else if (auto* a = As<accountNode>(n)) {
    VisitBranches(a->storage.get(), path, a->Incarnation, f);
    return;
  } else {
    return;
  }
  f(std::span<const uint8_t>(path), incarnation, n);
}

}  // namespace detail

inline RandomState MakeRandomState(uint64_t seed, const StateSpec& spec = {}) {
  namespace dbutils = common::dbutils;
  RandomState s;
  s.db = ethdb::NewMemDatabase();
  s.full = Trie::New(common::Hash());
  std::mt19937_64 rng(seed);
  auto rnd = [&](size_t len) {
    Bytes b(len);
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    return b;
  };
  std::vector<std::pair<Bytes, Bytes>> cst, codes;
  Account empty;
  empty.Reset();
  cst.reserve(spec.accounts);
  for (size_t i = 0; i < spec.accounts; ++i) {
    const common::Hash addr =
        i < spec.keys.size() ? spec.keys[i] : common::Hash(crypto::keccak::Keccak256(rnd(20)));
    Account acc;
    acc.Reset();
    acc.Nonce = rng() % 1000;
    acc.Balance = common::math::BigInt(static_cast<uint64_t>(rng() % 1000000));
    if (spec.contractEvery != 0 && i % spec.contractEvery == 0) {
      acc.Incarnation = 1 + rng() % 3;
      Trie st{common::Hash()};
      auto& slots = s.storage[addr];
      const size_t ns = 1 + rng() % spec.maxSlots;
      for (size_t n = 0; n < ns; ++n) {
        Bytes v = rnd(1 + rng() % 32);
        v[0] |= 1;  // stored without leading zeros
        const common::Hash slot(crypto::keccak::Keccak256(rnd(32)));
        slots[slot] = v;
        st.Update(slot.View(), v);
        cst.emplace_back(dbutils::GenerateCompositeStorageKey(addr.View(), acc.Incarnation, slot.View()), v);
      }
      acc.Root = st.Hash();
      Bytes c = rnd(10 + rng() % 50);
      acc.CodeHash = common::Hash(crypto::keccak::Keccak256(c));
      codes.emplace_back(Bytes(acc.CodeHash.View().begin(), acc.CodeHash.View().end()), c);
      s.code[addr] = std::move(c);
      if (spec.storageSizes && i % 2 == 0) {
        acc.HasStorageSize = true;
        acc.StorageSize = ns;
      }
    }
    Bytes enc(acc.EncodingLengthForStorage());
    acc.EncodeForStorage(enc);
    cst.emplace_back(Bytes(addr.View().begin(), addr.View().end()), std::move(enc));
    // The trie takes the storage root from the slots written below it.
    Account shell = acc;
    shell.Root = empty.Root;
    s.full->UpdateAccount(addr.View(), shell);
    if (auto it = s.storage.find(addr); it != s.storage.end()) {
      for (const auto& [slot, v] : it->second) s.full->Update(detail::Join(addr.View(), slot.View()), v);
    }
    s.accounts[addr] = acc;
  }
  if (Error err = detail::PutSorted(*s.db, {{dbutils::CurrentStateBucket, &cst},
                                            {dbutils::CodeBucket, &codes}})) {
    common::errors::Fatal(fmt::format("random state not written: {}", err.Message()));
  }
  s.root = s.full->Hash();
  return s;
}

inline RandomState RandomWorld(uint64_t seed, size_t accounts, bool storageSizes = true) {
  StateSpec spec;
  spec.accounts = accounts;
  spec.storageSizes = storageSizes;
  return MakeRandomState(seed, spec);
}

inline Bytes SlotKey(const common::Hash& account, const common::Hash& slot) {
  Bytes k(account.View().begin(), account.View().end());
  k.insert(k.end(), slot.View().begin(), slot.View().end());
  return k;
}

// Calls f(path, incarnation, node) for every branch of t below its children
// (post-order), storage tries included: path in nibbles from the root of the
// account trie, incarnation that of the owning account (0 in the account
// trie).
template <class F>
void ForEachBranch(const Trie& t, const F& f) {
  Bytes path;
  detail::VisitBranches(t.root.get(), path, 0, f);
}

// Every branch at an even, non-zero depth of the hashed trie t whose hash
// stands for it (not embedded), as ("iTh" key, hash): the packed path, with
// the address hash and the inverted incarnation in front of a storage path.
inline std::vector<std::pair<Bytes, common::Hash>> BranchHashes(const Trie& t) {
  std::vector<std::pair<Bytes, common::Hash>> out;
  ForEachBranch(t, [&](std::span<const uint8_t> path, uint64_t incarnation, const node* n) {
    const auto ref = n->reference();
    if (path.empty() || path.size() % 2 != 0 || ref.size() != common::kHashLength) return;
    Bytes key;
    CompressNibbles(path, key);
    if (key.size() > 32) {
      Bytes storage = common::dbutils::GenerateStoragePrefix(ethdb::ByteView(key).first(32), incarnation);
      storage.insert(storage.end(), key.begin() + 32, key.end());
      key = std::move(storage);
    }
    out.emplace_back(std::move(key), common::BytesToHash(ref));
  });
  return out;
}

// Writes each branch hash of the hashed trie t into "iTh" with probability
// share; returns how many were written.
inline size_t FillIntermediateHashes(ethdb::Database& db, const Trie& t, double share,
                                     uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::bernoulli_distribution take(share);
  std::vector<std::pair<Bytes, Bytes>> kvs;
  for (auto& [k, h] : BranchHashes(t)) {
    if (take(rng)) kvs.emplace_back(std::move(k), Bytes(h.View().begin(), h.View().end()));
  }
  if (Error err = detail::PutSorted(db, {{common::dbutils::IntermediateTrieHashBucket, &kvs}})) {
    common::errors::Fatal(fmt::format("intermediate hashes not written: {}", err.Message()));
  }
  return kvs.size();
}

// Recomputes every "iTh" entry of db from "CST" with the plain stateful
// rebuild and returns one line per entry that is not the hash of a branch
// at its path (empty: all agree).
inline std::vector<std::string> CheckIntermediateHashes(ethdb::Database& db) {
  namespace dbutils = common::dbutils;
  std::vector<std::pair<Bytes, Bytes>> entries;
  Error werr = db.Walk(dbutils::NameBytes(dbutils::IntermediateTrieHashBucket), Bytes{}, 0,
                       [&](ethdb::ByteView k, ethdb::ByteView v) {
                         entries.emplace_back(Bytes(k.begin(), k.end()), Bytes(v.begin(), v.end()));
                         return std::pair<bool, Error>{true, Error()};
                       });
  if (werr) return {fmt::format("walk: {}", werr.Message())};
  std::vector<std::string> bad;
  for (const auto& [key, value] : entries) {
    const std::string at = common::Bytes2Hex(key);
    ResolveRequest req;
    Bytes path;
    if (key.size() < 32) {
      DecompressNibbles(key, path);
    } else if (key.size() == 32) {
      // The root of a storage trie: the incarnation comes from the account.
      auto [enc, err] = db.Get(dbutils::NameBytes(dbutils::CurrentStateBucket), key);
      Account acc;
      if (err || acc.DecodeForStorage(enc)) {
        bad.push_back(at + ": no account for a storage root");
        continue;
      }
      req.contract = dbutils::GenerateStoragePrefix(key, acc.Incarnation);
    } else if (key.size() >= 40) {
      req.contract.assign(key.begin(), key.begin() + 40);
      DecompressNibbles(std::span(key).subspan(40), path);
    } else {
      bad.push_back(at + ": malformed key");
      continue;
    }
    req.resolvePos = path.size();
    req.resolveHex = path;
    req.resolveHex.resize(64, 0);
    req.resolveHex.push_back(16);
    bool branch = false, hooked = false;
    common::Hash got;
    ResolverStateful r(0, {&req}, [&](ResolveRequest*, NodePtr root, const common::Hash& h) {
      hooked = true;
      branch = As<fullNode>(root.get()) != nullptr || As<duoNode>(root.get()) != nullptr;
      got = h;
      return Error();
    });
    if (Error err = r.RebuildTrie(&db, 0, req.contract.empty(), false)) {
      bad.push_back(fmt::format("{}: {}", at, err.Message()));
    } else if (!hooked) {
      bad.push_back(at + ": no state below");
    } else if (!branch) {
      bad.push_back(at + ": not a branch");
    } else if (got != common::BytesToHash(value)) {
      bad.push_back(fmt::format("{}: stored {} computed {}", at, common::Bytes2Hex(value),
                                common::Bytes2Hex(got.View())));
    }
  }
  return bad;
}

}  // namespace state::trie::testing
