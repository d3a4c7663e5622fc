// Properties of hashing and eviction over random tries of accounts with
// storage and code: hashes agree with fresh tries, a change re-hashes only
// its path, the node map serves what it holds, the eviction accounting
// follows the trie across blocks, and evicted sub-tries hooked back from a
// copy restore the root.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "common/bytes.h"
#include "crypto/keccak/keccak.h"
#include "trie/encoding.h"
#include "trie/test_keys.h"
#include "trie/trie.h"

namespace state::trie {
namespace {

using namespace testkeys;

struct Content {
  struct Entry {
    Account rec;
    Bytes code;
    std::map<Bytes, Bytes, BytesLess> storage;
  };
  std::map<Bytes, Entry, BytesLess> accounts;
};

Bytes RandomKey(std::mt19937_64& rng) {
  // A few shared leading bytes make extensions and deeper branches.
  static const Bytes prefixes[] = {{}, {0x12}, {0x12, 0x34}};
  Bytes k = prefixes[rng() % 3];
  while (k.size() < 32) k.push_back(static_cast<uint8_t>(rng()));
  return k;
}

Content RandomContent(std::mt19937_64& rng, size_t n) {
  Content c;
  for (size_t i = 0; i < n; ++i) {
    Content::Entry e;
    if (rng() % 3 == 0) e.code = Bytes(1 + rng() % 50, static_cast<uint8_t>(rng()));
    e.rec = Acc(rng() % 100, e.code);
    e.rec.Incarnation = rng() % 3;
    if (rng() % 4 == 0) {
      for (size_t s = rng() % 6 + 1; s > 0; --s)
        e.storage[RandomKey(rng)] = {static_cast<uint8_t>(rng() | 1)};
    }
    c.accounts[RandomKey(rng)] = e;
  }
  return c;
}

Bytes Cat(const Bytes& a, const Bytes& b) {
  Bytes out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

void Fill(Trie& t, const Content& c, bool withCode) {
  for (const auto& [key, e] : c.accounts) {
    t.UpdateAccount(key, e.rec);
    if (withCode && !e.code.empty()) {
      ASSERT_FALSE(t.UpdateAccountCode(key, e.code));
    }
    for (const auto& [slot, v] : e.storage) t.Update(Cat(key, slot), v);
  }
}

// The branch and short nodes on the path of a converted key, root first.
std::vector<node*> PathNodes(Trie& t, Path hex) {
  std::vector<node*> out;
  node* n = t.root.get();
  size_t pos = 0;
  while (n != nullptr) {
    if (auto* s = As<shortNode>(n)) {
      out.push_back(n);
      pos += s->Key.size() - (s->Key.back() == 16 ? 1 : 0);
      n = s->Val.get();
    } else if (auto* d = As<duoNode>(n)) {
      out.push_back(n);
      auto [i1, i2] = d->childrenIdx();
      n = hex[pos] == i1 ? d->child1.get() : hex[pos] == i2 ? d->child2.get() : nullptr;
      ++pos;
    } else if (auto* f = As<fullNode>(n)) {
      out.push_back(n);
      n = f->Children[hex[pos++]].get();
    } else if (auto* a = As<accountNode>(n)) {
      n = pos < hex.size() - 1 ? a->storage.get() : nullptr;
    } else {
      break;
    }
  }
  return out;
}

TEST(HashRandom, FreshTriesResetAndChangedPaths) {
  uint64_t seed = std::random_device{}();
  SCOPED_TRACE(::testing::Message() << "seed " << seed);
  std::mt19937_64 rng(seed);
  Content c = RandomContent(rng, 400);
  Trie t{Hash()};
  Fill(t, c, true);
  Hash root = t.Hash();

  // A trie made in another order has the same root.
  Trie other{Hash()};
  for (auto it = c.accounts.rbegin(); it != c.accounts.rend(); ++it) {
    for (const auto& [slot, v] : it->second.storage) {
      other.UpdateAccount(it->first, it->second.rec);
      other.Update(Cat(it->first, slot), v);
    }
    other.UpdateAccount(it->first, it->second.rec);
  }
  EXPECT_EQ(other.Hash(), root);
  t.Reset();
  EXPECT_EQ(t.Hash(), root);

  // Every entry of the map is the node its key is the hash of.
  ASSERT_GT(t.HashMapSize(), c.accounts.size());
  for (const auto& [h, n] : t.hashMap) {
    ASSERT_EQ(Hash(crypto::keccak::Keccak256(t.GetNodeByHash(h))), h);
  }

  // One changed storage value or account: exactly the nodes of its path are
  // hashed again, and the root is that of a fresh trie.
  for (int round = 0; round < 20; ++round) {
    auto it = c.accounts.begin();
    std::advance(it, rng() % c.accounts.size());
    Bytes key = it->first;
    if (!it->second.storage.empty() && round % 2 == 0) {
      Bytes slot = it->second.storage.begin()->first;
      it->second.storage[slot] = {static_cast<uint8_t>(round + 2)};
      key = Cat(key, slot);
      t.Update(key, it->second.storage[slot]);
    } else {
      it->second.rec.Nonce += 1000;
      t.UpdateAccount(key, it->second.rec);
    }
    Bytes hex = keybytesToHex(key);
    std::vector<node*> path = PathNodes(t, hex);
    for (node* n : path) ASSERT_EQ(n->reference().size(), 0u);
    size_t rehashed = 0;
    {
      HasherPtr h = t.getHasher();
      h->callback = [&](const Hash&, node*) { ++rehashed; };
      uint8_t out[32];
      h->hash(t.root.get(), true, out);
    }
    // A node whose encoding is shorter than a hash sits inside its parent's
    // encoding and is never hashed on its own (a small storage leaf deep in
    // a tiny storage trie), so only the path's nodes that now carry a hash
    // count.
    size_t hashedOnPath = 0;
    for (node* n : path) hashedOnPath += n->reference().size() == 32;
    EXPECT_EQ(path.front()->reference().size(), 32u);
    EXPECT_EQ(rehashed, hashedOnPath);
    Trie fresh{Hash()};
    Fill(fresh, c, false);
    ASSERT_EQ(t.Hash(), fresh.Hash());
  }
}

// The place of the node at hex in t, found as hook finds it.
NodePtr* SlotAt(Trie& t, Path hex) {
  Trie::getNodeResult r = t.getNode(hex, false);
  if (!r.found) return nullptr;
  if (r.parent == nullptr) return &t.root;
  if (auto* s = As<shortNode>(r.parent)) return &s->Val;
  if (auto* a = As<accountNode>(r.parent)) return &a->storage;
  if (auto* f = As<fullNode>(r.parent)) return &f->Children[hex.back()];
  auto* d = As<duoNode>(r.parent);
  return d->childrenIdx().first == hex.back() ? &d->child1 : &d->child2;
}

void HashNodePaths(node* n, Bytes& hex, std::vector<Bytes>& out) {
  if (n == nullptr) return;
  auto child = [&](node* c, uint8_t i) {
    hex.push_back(i);
    HashNodePaths(c, hex, out);
    hex.pop_back();
  };
  if (As<hashNode>(n)) {
    out.push_back(hex);
  } else if (auto* s = As<shortNode>(n)) {
    size_t keep = hex.size();
    for (uint8_t k : s->Key) {
      if (k != 16) hex.push_back(k);
    }
    HashNodePaths(s->Val.get(), hex, out);
    hex.resize(keep);
  } else if (auto* d = As<duoNode>(n)) {
    auto [i1, i2] = d->childrenIdx();
    child(d->child1.get(), i1);
    child(d->child2.get(), i2);
  } else if (auto* f = As<fullNode>(n)) {
    for (uint8_t i = 0; i < 17; ++i) child(f->Children[i].get(), i);
  } else if (auto* a = As<accountNode>(n)) {
    HashNodePaths(a->storage.get(), hex, out);
  }
}

TEST(HashRandom, EvictionFollowsTheTrieAndEvictedPartsHookBack) {
  uint64_t seed = std::random_device{}();
  SCOPED_TRACE(::testing::Message() << "seed " << seed);
  std::mt19937_64 rng(seed);
  Content c = RandomContent(rng, 300);
  Trie t{Hash()};
  Eviction e;
  t.AddObserver(&e);

  // Blocks that write, read and delete; the accounting matches the trie
  // after each of them.
  std::vector<Bytes> keys;
  for (const auto& [k, _] : c.accounts) keys.push_back(k);
  std::set<Bytes, BytesLess> live;
  for (uint64_t block = 1; block <= 30; ++block) {
    e.SetBlockNumber(block * 7);
    for (int i = 0; i < 40; ++i) {
      const Bytes& key = keys[rng() % keys.size()];
      Content::Entry& en = c.accounts[key];
      switch (rng() % 5) {
        case 0:
        case 1:
          live.insert(key);
          t.UpdateAccount(key, en.rec);
          if (!en.code.empty()) {
            ASSERT_FALSE(t.UpdateAccountCode(key, en.code));
          }
          for (const auto& [slot, v] : en.storage) t.Update(Cat(key, slot), v);
          break;
        case 2:
          t.GetAccountCode(key);
          break;
        case 3:
          t.Get(Cat(key, RandomKey(rng)));
          break;
        default:
          if (block % 3 == 0) {
            t.Delete(key);
            live.erase(key);
          }
          break;
      }
    }
    ASSERT_EQ(e.NumberOf(), static_cast<uint64_t>(calcSubtreeNodes(t.root.get()))) << block;
    ASSERT_EQ(e.TotalSize(), static_cast<uint64_t>(calcSubtreeSize(t.root.get()))) << block;
  }

  Hash root = t.Hash();
  uint64_t before = e.TotalSize();
  ASSERT_GT(before, 20u);
  e.EvictToFitSize(t, before / 2);
  ASSERT_LE(e.TotalSize(), before / 2);
  EXPECT_EQ(e.TotalSize(), static_cast<uint64_t>(calcSubtreeSize(t.root.get())));
  EXPECT_EQ(e.NumberOf(), static_cast<uint64_t>(calcSubtreeNodes(t.root.get())));
  EXPECT_EQ(t.Hash(), root);

  // A copy of the same content, code not loaded: its sub-tries go back in
  // place of the hash nodes.
  Content present;
  for (const auto& [key, en] : c.accounts) {
    if (live.count(key) != 0) present.accounts[key] = en;
  }
  Trie copy{Hash()};
  Fill(copy, present, false);
  std::vector<Bytes> paths;
  Bytes hex;
  HashNodePaths(t.root.get(), hex, paths);
  ASSERT_FALSE(paths.empty());
  for (const Bytes& p : paths) {
    NodePtr* slot = SlotAt(copy, p);
    ASSERT_NE(slot, nullptr);
    ASSERT_TRUE(t.hook(p, std::move(*slot))) << common::Bytes2Hex(p);
  }
  paths.clear();
  HashNodePaths(t.root.get(), hex, paths);
  EXPECT_TRUE(paths.empty());
  t.Reset();
  EXPECT_EQ(t.Hash(), root);
  for (const auto& [key, en] : present.accounts) {
    for (const auto& [slot, v] : en.storage) ASSERT_TRUE(t.Get(Cat(key, slot)).second);
  }
}

}  // namespace
}  // namespace state::trie
