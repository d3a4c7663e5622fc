// The node hasher: embedding below 32 bytes, hashing from 32 on, force, the
// cache, value and account items, the pool, and encodings past the buffer.
#include "trie/hasher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "crypto/keccak/keccak.h"
#include "rlp/encode.h"
#include "trie/constants.h"
#include "trie/test_keys.h"
#include "trie/trie.h"

namespace state::trie {
namespace {

using namespace testkeys;

Bytes Keccak(std::span<const uint8_t> b) {
  auto d = crypto::keccak::Keccak256(b);
  return Bytes(d.begin(), d.end());
}

Bytes Rlp(const Bytes& b) { return rlp::EncodeToBytes(b).first; }

NodePtr Leaf(Bytes key, Bytes value) {
  return MakeNode<shortNode>(std::move(key), MakeNode<valueNode>(std::move(value)));
}

Bytes Encoding(node* n, bool rlpEncodedValues = false) {
  HasherPtr h = newHasher(rlpEncodedValues);
  auto [enc, err] = h->hashChildren(n, 0);
  EXPECT_FALSE(err);
  return Bytes(enc.begin(), enc.end());
}

// The reference of n and its length as the hasher writes it.
Bytes Reference(node* n, bool force) {
  HasherPtr h = newHasher(false);
  uint8_t out[32];
  auto [len, err] = h->hash(n, force, out);
  EXPECT_FALSE(err);
  return Bytes(out, out + len);
}

// 17 list items with the given ones in place of the empty string.
Bytes BranchOf(std::initializer_list<std::pair<size_t, Bytes>> items) {
  Bytes payload;
  for (size_t i = 0; i < 17; ++i) {
    Bytes item{0x80};
    for (const auto& [at, b] : items) {
      if (at == i) item = b;
    }
    payload.insert(payload.end(), item.begin(), item.end());
  }
  Bytes out;
  if (payload.size() < 56) {
    out.push_back(static_cast<uint8_t>(0xc0 + payload.size()));
  } else {
    out = {0xf8, static_cast<uint8_t>(payload.size())};
  }
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

TEST(Hasher, ValueItems) {
  struct Case {
    Bytes value;
    Bytes leaf;  // the encoding of a leaf with key [16]
  } cases[] = {
      {{0x05}, {0xc2, 0x20, 0x05}},
      {{0x80}, {0xc4, 0x20, 0x82, 0x81, 0x80}},
      {{}, {0xc1, 0x20}},
      {{0x01, 0x02}, {0xc5, 0x20, 0x83, 0x82, 0x01, 0x02}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(common::Bytes2Hex(c.value));
    NodePtr leaf = Leaf({16}, c.value);
    EXPECT_EQ(Encoding(leaf.get()), c.leaf);
  }
  // A generic trie's values are written once.
  NodePtr leaf = Leaf({16}, {0x01, 0x02});
  EXPECT_EQ(Encoding(leaf.get(), true), (Bytes{0xc4, 0x20, 0x82, 0x01, 0x02}));
}

TEST(Hasher, EmbeddingAndHashing) {
  // A leaf under 32 bytes stands in its parent as it is; the parent's prefix
  // counts its real length.
  NodePtr small = Leaf({1, 16}, {0x05});
  Bytes smallEnc{0xc2, 0x31, 0x05};
  NodePtr duo =
      MakeNode<duoNode>((1u << 2) | (1u << 5), Leaf({1, 16}, {0x05}), Leaf({1, 16}, {0x05}));
  Bytes duoEnc = BranchOf({{2, smallEnc}, {5, smallEnc}});
  ASSERT_LT(duoEnc.size(), 32u);
  EXPECT_EQ(Encoding(duo.get()), duoEnc);
  EXPECT_EQ(Reference(small.get(), false), smallEnc);

  // An encoding of exactly 32 bytes is hashed: 28 value bytes make the leaf
  // [0x20, RLP(RLP(v))] 1 + 1 + 30 bytes long; 27 stay embedded.
  for (size_t n : {27, 28}) {
    SCOPED_TRACE(n);
    NodePtr leaf = Leaf({16}, Bytes(n, 0x33));
    Bytes enc = Encoding(leaf.get());
    ASSERT_EQ(enc.size(), n + 4);
    auto full = MakeNode<fullNode>();
    static_cast<fullNode*>(full.get())->Children[7] = Leaf({16}, Bytes(n, 0x33));
    Bytes item = enc;
    if (enc.size() == 32) {
      item = Keccak(enc);
      item.insert(item.begin(), 0xa0);
    }
    EXPECT_EQ(Encoding(full.get()), BranchOf({{7, item}}));
  }
}

TEST(Hasher, DuoEncodesAsTheFullNodeOfItsChildren) {
  auto duo =
      MakeNode<duoNode>((1u << 3) | (1u << 12), Leaf({5, 16}, Bytes(40, 1)), Leaf({6, 16}, {0x07}));
  auto full = MakeNode<fullNode>();
  static_cast<fullNode*>(full.get())->Children[3] = Leaf({5, 16}, Bytes(40, 1));
  static_cast<fullNode*>(full.get())->Children[12] = Leaf({6, 16}, {0x07});
  EXPECT_EQ(Encoding(duo.get()), Encoding(full.get()));
  EXPECT_EQ(Reference(duo.get(), true), Reference(full.get(), true));
}

TEST(Hasher, ForceAndTheCache) {
  NodePtr leaf = Leaf({1, 16}, {0x05});
  Bytes enc{0xc2, 0x31, 0x05};
  // A root is hashed even below 32 bytes, and keeps that hash.
  EXPECT_EQ(Reference(leaf.get(), true), Keccak(enc));
  EXPECT_EQ(As<shortNode>(leaf.get())->ref.len, 32);

  // A cached reference is returned as it stands: a planted one proves that
  // nothing is encoded again.
  auto* s = As<shortNode>(leaf.get());
  s->ref.data.fill(0x77);
  EXPECT_EQ(Reference(leaf.get(), false), Bytes(32, 0x77));
  EXPECT_EQ(Reference(leaf.get(), true), Bytes(32, 0x77));

  // A node last named as an embedded child, hashed as a root: the hash of
  // its encoding, not the encoding padded into a hash; the cache stays.
  s->ref.len = 0;
  EXPECT_EQ(Reference(leaf.get(), false), enc);
  EXPECT_EQ(Reference(leaf.get(), true), Keccak(enc));
  EXPECT_EQ(Bytes(s->ref.bytes().begin(), s->ref.bytes().end()), enc);
}

TEST(Hasher, HashNodesAccountsAndCode) {
  Hash h = Hash(crypto::keccak::Keccak256(Bytes{1}));
  auto full = MakeNode<fullNode>();
  static_cast<fullNode*>(full.get())->Children[0] = MakeNode<hashNode>(h);
  Bytes item = h.Bytes();
  item.insert(item.begin(), 0xa0);
  EXPECT_EQ(Encoding(full.get()), BranchOf({{0, item}}));

  NodePtr hn = MakeNode<hashNode>(h);
  HasherPtr hs = newHasher(false);
  auto [enc, err] = hs->hashChildren(hn.get(), 0);
  EXPECT_EQ(err.Message(), "hasher#hashChildren: met unexpected hash node");
  EXPECT_EQ(Reference(hn.get(), true), h.Bytes());

  NodePtr code = MakeNode<codeNode>(Bytes{0x60, 0x00});
  EXPECT_EQ(Reference(code.get(), false), Bytes(32, 0));

  // An account leaf brings its storage root up to date first: EmptyRoot
  // without storage, the forced hash of a storage below 32 bytes.
  for (bool withStorage : {false, true}) {
    SCOPED_TRACE(withStorage);
    auto acc = MakeNode<accountNode>(Acc(3));
    auto* a = static_cast<accountNode*>(acc.get());
    a->Root = Hash();
    if (withStorage) a->storage = Leaf({2, 16}, {0x09});
    NodePtr leaf = MakeNode<shortNode>(Bytes{4, 16}, std::move(acc));
    Bytes got = Encoding(leaf.get());
    Hash want = withStorage ? Hash(crypto::keccak::Keccak256(Bytes{0xc2, 0x32, 0x09})) : EmptyRoot;
    EXPECT_EQ(a->Root, want);
    Bytes accEnc(a->EncodingLengthForHashing());
    a->EncodeForHashing(accEnc);
    Bytes expect = rlp::EncodeToBytes(std::vector<Bytes>{{0x34}, accEnc}).first;
    EXPECT_EQ(got, expect);
  }
}

TEST(Hasher, CallbackSeesNewlyHashedNodesOnly) {
  Trie t{Hash()};
  for (const char* k : {"10", "20", "21", "30"}) t.UpdateAccount(Key(k), Acc(1));
  std::vector<std::pair<Hash, node*>> seen;
  auto hashAll = [&] {
    HasherPtr h = newHasher(false);
    h->callback = [&](const Hash& hash, node* n) { seen.emplace_back(hash, n); };
    uint8_t out[32];
    h->hash(t.root.get(), true, out);
  };
  hashAll();
  // Root, the branch at 2 and four leaves, each under the hash it now caches.
  ASSERT_EQ(seen.size(), 6u);
  for (const auto& [hash, n] : seen)
    EXPECT_EQ(hash.Bytes(), Bytes(n->reference().begin(), n->reference().end()));
  seen.clear();
  hashAll();
  EXPECT_TRUE(seen.empty()) << "cached references are not reported again";
}

TEST(Hasher, EncodingsPastTheBuffer) {
  // A value larger than the working buffer, inside a branch, so that the
  // growth happens below a node still being written.
  Bytes big(hasher::kBufferSize + 12345, 0x42);
  Trie t{Hash()};
  t.Update(Bytes{0x10}, big);
  t.Update(Bytes{0x20}, Bytes{0x01});
  Bytes leafEnc = rlp::EncodeToBytes(std::vector<Bytes>{{0x30}, Rlp(big)}).first;
  Bytes item = Keccak(leafEnc);
  item.insert(item.begin(), 0xa0);
  Bytes small = rlp::EncodeToBytes(std::vector<Bytes>{{0x30}, {0x01}}).first;
  Bytes root = BranchOf({{1, item}, {2, small}});
  EXPECT_EQ(t.Hash().Bytes(), Keccak(root));
}

TEST(HasherPool, FullPoolDropsWithAMessage) {
  std::vector<HasherPtr> taken;
  for (size_t i = 0; i <= 128; ++i) taken.push_back(newHasher(false));
  EXPECT_EQ(hasherPoolIdle(), 0u);
  taken.back()->callback = [](const Hash&, node*) {};
  ::testing::internal::CaptureStdout();
  for (size_t i = 0; i < 128; ++i) returnHasherToPool(std::move(taken[i]));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  ::testing::internal::CaptureStdout();
  returnHasherToPool(std::move(taken[128]));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Allowing hasher to be garbage collected, pool is full\n");
  EXPECT_EQ(hasherPoolIdle(), 128u);
  // A pooled hasher comes back without the callback of its last job, with
  // the value form asked for now.
  HasherPtr h = newHasher(true);
  EXPECT_FALSE(h->callback);
  EXPECT_TRUE(h->valueNodesRlpEncoded);
}

TEST(HasherPool, SharedByThreads) {
  // Each thread hashes its own node through pooled hashers; a hasher handed
  // to two threads at once would mix their encodings.
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (uint8_t t = 0; t < 4; ++t) {
    threads.emplace_back([t, &wrong] {
      NodePtr leaf = Leaf({16}, Bytes(40, t));
      Bytes want = Keccak(Encoding(leaf.get()));
      for (int i = 0; i < 300; ++i) {
        As<shortNode>(leaf.get())->ref.len = 0;
        if (Reference(leaf.get(), true) != want) ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace state::trie
