// Roots from sorted streams against the in-memory trie: random 32-byte keys
// with values, and accounts (plain, with code hash and storage root pushed,
// and contracts whose storage trie is generated in between). With a
// predicate that marks a key range, the full variants build nodes exactly on
// the marked paths, each with the reference the trie caches for it.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <map>
#include <random>

#include "common/bytes.h"
#include "crypto/keccak/keccak.h"
#include "trie/encoding.h"
#include "trie/gen_struct_step.h"
#include "trie/hashbuilder.h"
#include "trie/test_keys.h"
#include "trie/trie.h"

namespace state::trie {
namespace {

using namespace testkeys;
using rlphacks::RlpSerializableBytes;

Bytes RandomKey(std::mt19937_64& rng) {
  // Shared leading bytes make extensions and deeper branches.
  static const Bytes prefixes[] = {{}, {0x12}, {0x12, 0x34}, {0x37}};
  Bytes k = prefixes[rng() % 4];
  while (k.size() < 32) k.push_back(static_cast<uint8_t>(rng()));
  return k;
}

Bytes RandomValue(std::mt19937_64& rng) {
  // One byte below 0x80, one above, and longer values on both sides of an
  // embedded leaf.
  Bytes v(rng() % 3 == 0 ? 1 : 1 + rng() % 40);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

Hash RandomHash(std::mt19937_64& rng) {
  Hash h;
  for (size_t i = 0; i < 32; ++i) h[i] = static_cast<uint8_t>(rng());
  return h;
}

// The 17 slots of a branch of either kind; false for any other node.
bool Slots(const node* n, const node* out[17]) {
  std::fill(out, out + 17, nullptr);
  if (auto* d = As<duoNode>(n)) {
    auto [i1, i2] = d->childrenIdx();
    out[i1] = d->child1.get();
    out[i2] = d->child2.get();
    return true;
  }
  auto* f = As<fullNode>(n);
  if (f == nullptr) return false;
  for (int i = 0; i < 17; ++i) out[i] = f->Children[i].get();
  return true;
}

// The nodes of a build against the trie's, after the trie is hashed. Counts
// the built branches.
std::string Compare(const node* b, const node* t, const std::string& at, size_t& branches) {
  if (b == nullptr) return t == nullptr ? "" : at + ": nothing built";
  if (t == nullptr) return at + ": built a node the trie lacks";
  auto refOf = [](const node* n) {
    auto r = n->reference();
    return Bytes(r.begin(), r.end());
  };
  switch (b->kind()) {
    case Kind::Hash: {
      Bytes want = refOf(t);
      auto* h = static_cast<const hashNode*>(b);
      if (Bytes(h->hash.begin(), h->hash.end()) != want) return at + ": hash differs";
      return "";
    }
    case Kind::Full: {
      ++branches;
      if (refOf(b) != refOf(t)) return at + ": branch reference differs";
      const node* tc[17];
      if (!Slots(t, tc)) return at + ": built a branch over " + std::string(KindName(t));
      auto* f = static_cast<const fullNode*>(b);
      for (int i = 0; i < 17; ++i) {
        std::string d = Compare(f->Children[i].get(), tc[i], fmt::format("{}{:x}", at, i), branches);
        if (!d.empty()) return d;
      }
      return "";
    }
    case Kind::Short: {
      auto* x = static_cast<const shortNode*>(b);
      auto* y = As<shortNode>(t);
      if (y == nullptr) return at + ": built a short node over " + std::string(KindName(t));
      if (x->Key != y->Key) return at + ": key differs";
      if (refOf(b) != refOf(t)) return at + ": short node reference differs";
      return Compare(x->Val.get(), y->Val.get(), at + common::Bytes2Hex(x->Key), branches);
    }
    case Kind::Value:
      if (static_cast<const valueNode*>(b)->value != As<valueNode>(t)->value)
        return at + ": value differs";
      return "";
    case Kind::Account: {
      auto* x = static_cast<const accountNode*>(b);
      auto* y = As<accountNode>(t);
      if (y == nullptr || !x->Equals(*y)) return at + ": account differs";
      if (!x->rootCorrect) return at + ": account root not marked correct";
      if ((x->storage == nullptr) != (y->storage == nullptr)) return at + ": storage presence";
      return "";
    }
    default:
      return at + ": unexpected " + std::string(KindName(b));
  }
}

// Trie branches whose path the predicate does not reduce to a hash.
size_t FullBranches(const node* n, Bytes& path, const HashOnlyFunc& hashOnly) {
  if (n == nullptr) return 0;
  if (auto* s = As<shortNode>(n)) {
    size_t at = path.size();
    path.insert(path.end(), s->Key.begin(), s->Key.end());
    size_t c = As<accountNode>(s->Val.get()) ? 0 : FullBranches(s->Val.get(), path, hashOnly);
    path.resize(at);
    return c;
  }
  const node* kids[17];
  if (!Slots(n, kids)) return 0;
  size_t c = hashOnly(path) ? 0 : 1;
  for (uint8_t i = 0; i < 16; ++i) {
    path.push_back(i);
    c += FullBranches(kids[i], path, hashOnly);
    path.pop_back();
  }
  return c;
}

const HashOnlyFunc kAlways = [](std::span<const uint8_t>) { return true; };

// Marks the keys starting with the nibbles 3, 7: every node on the way to
// them and below them is built.
const HashOnlyFunc kMarked = [](std::span<const uint8_t> p) {
  static const uint8_t m[] = {3, 7};
  size_t n = std::min<size_t>(p.size(), 2);
  return !std::equal(p.begin(), p.begin() + static_cast<long>(n), m);
};

// The build holds the trie's nodes on the marked paths and no others.
void ExpectBuiltAlongMarks(HashBuilder& hb, Trie& t) {
  auto [root, err] = hb.root();
  ASSERT_FALSE(err);
  size_t built = 0;
  EXPECT_EQ(Compare(root.get(), t.root.get(), "", built), "");
  Bytes path;
  EXPECT_EQ(built, FullBranches(t.root.get(), path, kMarked));
}

// Runs the generation of the sorted map (hex keys) through hb.
void Generate(const std::map<Bytes, Bytes, BytesLess>& kv, HashBuilder& hb,
              const HashOnlyFunc& hashOnly) {
  std::vector<Bytes> keys;
  for (const auto& [k, v] : kv) keys.push_back(keybytesToHex(k));
  std::vector<uint16_t> groups;
  size_t i = 0;
  for (const auto& [k, v] : kv) {
    RlpSerializableBytes value(v);
    GenStructStepLeafData d;
    d.Value = &value;
    Bytes none;
    const Bytes& succ = i + 1 < keys.size() ? keys[i + 1] : none;
    ASSERT_FALSE(GenStructStep(hashOnly, keys[i], succ, hb, d, groups, false));
    ++i;
  }
  EXPECT_TRUE(groups.empty());
}

TEST(HashBuilderProperty, ValuesMatchTrie) {
  const uint64_t seed = std::random_device{}();
  SCOPED_TRACE(fmt::format("seed {}", seed));
  std::mt19937_64 rng(seed);
  HashBuilder hb;
  for (size_t n : {1, 2, 3, 17, 100, 1000}) {
    SCOPED_TRACE(n);
    std::map<Bytes, Bytes, BytesLess> kv;
    Trie t{Hash()};
    while (kv.size() < n) {
      Bytes k = RandomKey(rng), v = RandomValue(rng);
      kv[k] = v;
      t.Update(k, v);
    }
    const Hash want = t.Hash();

    hb.Reset();
    Generate(kv, hb, kAlways);
    ASSERT_EQ(hb.nodeStack.size(), 1u);
    EXPECT_EQ(hb.RootHash().first, want);

    hb.Reset();
    Generate(kv, hb, kMarked);
    ASSERT_EQ(hb.nodeStack.size(), 1u);
    EXPECT_EQ(hb.rootHash(), want);
    ExpectBuiltAlongMarks(hb, t);
  }
}

struct Contract {
  Account rec;
  Bytes code;
  bool pushRoot = false;  // storage known only by its root
  std::map<Bytes, Bytes, BytesLess> storage;
};

// Code entry, storage entry and the account step, in the order a producer
// emits them; the storage trie, when there is one, is generated in place.
void EmitAccount(HashBuilder& hb, const Contract& c, GenStructStepAccountData& d) {
  d.FieldSet = AccountFieldSetNotContract;
  if (c.rec.HasStorageSize) d.FieldSet |= AccountFieldSSizeOnly;
  if (!c.code.empty()) {
    ASSERT_FALSE(hb.hash(c.rec.CodeHash));
    d.FieldSet |= AccountFieldCodeHashOnly;
  }
  if (c.pushRoot) {
    ASSERT_FALSE(hb.hash(c.rec.Root));
    d.FieldSet |= AccountFieldRootOnly;
  } else if (!c.storage.empty()) {
    Generate(c.storage, hb, kAlways);
    d.FieldSet |= AccountFieldRootOnly;
  }
  d.Nonce = c.rec.Nonce;
  d.Balance = c.rec.Balance;
  d.StorageSize = c.rec.StorageSize;
  d.Incarnation = c.rec.Incarnation;
}

TEST(HashBuilderProperty, AccountsMatchTrie) {
  const uint64_t seed = std::random_device{}();
  SCOPED_TRACE(fmt::format("seed {}", seed));
  std::mt19937_64 rng(seed);
  HashBuilder hb;
  for (size_t n : {1, 5, 300}) {
    SCOPED_TRACE(n);
    std::map<Bytes, Contract, BytesLess> accounts;
    Trie t{Hash()};
    while (accounts.size() < n) {
      Contract c;
      if (rng() % 3 == 0) c.code = Bytes(1 + rng() % 40, static_cast<uint8_t>(rng()));
      c.rec = Acc(rng() % 1000, c.code);
      c.rec.Balance = BigInt::FromBytes(RandomHash(rng).View().first(rng() % 33));
      if (rng() % 4 == 0) {
        // Also size 0: the size item is part of the encoding all the same.
        c.rec.HasStorageSize = true;
        c.rec.StorageSize = rng() % 3;
      }
      switch (rng() % 3) {
        case 0: break;
        case 1:
          c.pushRoot = true;
          c.rec.Root = RandomHash(rng);
          break;
        default:
          for (size_t s = 1 + rng() % 5; s > 0; --s) c.storage[RandomKey(rng)] = RandomValue(rng);
      }
      Bytes key = RandomKey(rng);
      if (accounts.count(key)) continue;
      t.UpdateAccount(key, c.rec);
      for (const auto& [slot, v] : c.storage) {
        Bytes k = key;
        k.insert(k.end(), slot.begin(), slot.end());
        t.Update(k, v);
      }
      accounts[key] = c;
    }
    const Hash want = t.Hash();

    for (const HashOnlyFunc* ho : {&kAlways, &kMarked}) {
      hb.Reset();
      std::vector<Bytes> keys;
      for (const auto& [k, c] : accounts) keys.push_back(keybytesToHex(k));
      std::vector<uint16_t> groups;
      GenStructStepAccountData d;
      size_t i = 0;
      for (const auto& [k, c] : accounts) {
        EmitAccount(hb, c, d);
        Bytes none;
        const Bytes& succ = i + 1 < keys.size() ? keys[i + 1] : none;
        ASSERT_FALSE(GenStructStep(*ho, keys[i], succ, hb, d, groups, false));
        ++i;
      }
      ASSERT_EQ(hb.nodeStack.size(), 1u);
      EXPECT_EQ(hb.rootHash(), want);
      if (ho == &kMarked) {
        ExpectBuiltAlongMarks(hb, t);
      }
    }
  }
}

}  // namespace
}  // namespace state::trie
