// The bytes a root calculation over a batch of modifications has to hash,
// for the Keccak bounds of the benchmarks: the encodings of the nodes on the
// modified paths and of the leaves hanging from their branches, taken from
// the trie's own hasher over a trie with the batch applied.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "common/types.h"
#include "trie/encoding.h"
#include "trie/hasher.h"
#include "trie/trie.h"

namespace state::bench {

// The encodings one after another, with their spans and the Keccak-f
// permutations they take.
struct Encodings {
  std::vector<uint8_t> bytes;
  std::vector<std::pair<size_t, size_t>> spans;
  size_t perms = 0;
};

// The encodings of the nodes, in order.
inline Encodings EncodingsOf(const std::vector<trie::node*>& nodes) {
  constexpr size_t kRate = 136;
  Encodings e;
  trie::HasherPtr h = trie::newHasher(false);
  for (trie::node* n : nodes) {
    auto [enc, err] = h->hashChildren(n, 0);
    e.spans.emplace_back(e.bytes.size(), enc.size());
    e.bytes.insert(e.bytes.end(), enc.begin(), enc.end());
    e.perms += enc.size() / kRate + 1;
  }
  return e;
}

// Clears the references of the leaves that hang from branches on changed
// paths: a streaming calculation yields those leaves in full and hashes them
// again.
inline void MarkLeaves(trie::node* n) {
  using namespace trie;
  if (n == nullptr || n->reference().size() != 0 || As<hashNode>(n) != nullptr) return;
  auto leaf = [](node* c) {
    if (auto* s = As<shortNode>(c);
        s && (As<valueNode>(s->Val.get()) || As<accountNode>(s->Val.get())))
      s->ref.len = 0;
  };
  if (auto* s = As<shortNode>(n)) {
    MarkLeaves(s->Val.get());
  } else if (auto* d = As<duoNode>(n)) {
    leaf(d->child1.get());
    leaf(d->child2.get());
    MarkLeaves(d->child1.get());
    MarkLeaves(d->child2.get());
  } else if (auto* f = As<fullNode>(n)) {
    for (auto& c : f->Children) leaf(c.get());
    for (auto& c : f->Children) MarkLeaves(c.get());
  } else if (auto* a = As<accountNode>(n)) {
    MarkLeaves(a->storage.get());
  }
}

// The encodings the calculation hashes, from t with the batch applied and
// not yet hashed; storageKeys are the batch's 64-byte slot keys. t ends up
// hashed.
inline Encodings CollectRehashed(trie::Trie& t, std::span<const common::StorageKey> storageKeys) {
  using namespace trie;
  MarkLeaves(t.root.get());
  std::vector<node*> hashed;
  {
    HasherPtr h = newHasher(false);
    h->callback = [&](const common::Hash&, node* n) { hashed.push_back(n); };
    for (const auto& k : storageKeys) {
      auto [acc, ok] = t.getAccount(t.root.get(), keybytesToHex(k.View().first(32)), 0);
      if (acc && acc->storage && acc->storage->reference().empty()) {
        h->hash(acc->storage.get(), true, {acc->Root.data(), 32});
        acc->rootCorrect = true;
      }
    }
    uint8_t out[32];
    h->hash(t.root.get(), true, out);
  }
  return EncodingsOf(hashed);
}

}  // namespace state::bench
