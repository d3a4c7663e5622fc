// The trie's hashing entry points, unloading, and serving nodes by hash.
#include <cstdio>
#include <cstring>

#include "common/bytes.h"
#include "common/debug/get_node_data.h"
#include "log/log.h"
#include "trie/constants.h"
#include "trie/encoding.h"
#include "trie/trie.h"

namespace state::trie {

namespace {

// Both values lie above the nibbles and the terminator 16, so a plain nibble path cannot end in
// them.
constexpr uint8_t kCodeKeySuffix[2] = {0xC0, 0xDE};

HasherPtr DefaultHasher() { return newHasher(false); }

}  // namespace

// The callback stores plain pointers that own nothing, so a node must leave hashMap before it is
// destroyed. It also captures this: the hasher must not outlive the trie.
HasherPtr Trie::getHasher() {
  HasherPtr h = newHasherFunc != nullptr ? newHasherFunc() : DefaultHasher();
  if (common::debug::IsGetNodeData()) {
    h->callback = [this](const common::Hash& hash, node* n) { hashMap[hash] = n; };
  }
  return h;
}

std::pair<NodePtr, Error> Trie::hashRoot() {
  if (!root) return {MakeNode<hashNode>(EmptyRoot), Error()};
  HasherPtr h = getHasher();
  common::Hash out;
  // The true makes a root shorter than 32 bytes be hashed as well, where an inner node of that
  // size would stay embedded.
  h->hashInternal(root.get(), true, {out.data(), out.size()}, 0);
  return {MakeNode<hashNode>(out), Error()};
}

common::Hash Trie::Hash() {
  auto [n, err] = hashRoot();
  // The cast relies on hashRoot returning a hashNode on both of its paths.
  return static_cast<hashNode*>(n.get())->hash;
}

std::vector<uint8_t> Trie::Root() { return Hash().Bytes(); }

// Gives an account's storage root, or false when the account is missing or hidden behind a hash
// node. A root computed from loaded storage is written to acc->Root, but rootCorrect stays clear,
// so the next call hashes again.
std::pair<bool, common::Hash> Trie::DeepHash(std::span<const uint8_t> key) {
  KeyBuf path;
  convertKey(key, path);
  auto [acc, gotValue] = getAccount(root.get(), path.view(), 0);
  if (!gotValue || acc == nullptr) return {false, common::Hash()};
  if (acc->rootCorrect) return {true, acc->Root};
  if (!acc->storage) {
    acc->Root = EmptyRoot;
    acc->rootCorrect = true;
    return {true, EmptyRoot};
  }
  HasherPtr h = getHasher();
  h->hashInternal(acc->storage.get(), true, {acc->Root.data(), acc->Root.size()}, 0);
  return {true, acc->Root};
}

void Trie::EvictNode(std::span<const uint8_t> hex) {
  bool isCode = hex.size() >= 2 && hex[hex.size() - 2] == kCodeKeySuffix[0] &&
                hex[hex.size() - 1] == kCodeKeySuffix[1];
  if (isCode) hex = hex.first(hex.size() - 2);
  getNodeResult r = getNode(hex, false);
  if (!r.found) return;
  if (auto* a = As<accountNode>(r.parent); isCode && a != nullptr) {
    // Only the code bytes go; the account still knows their size.
    a->code.reset();
    return;
  }
  if (As<hashNode>(r.n) != nullptr || As<valueNode>(r.n) != nullptr) return;
  if (r.n != nullptr && r.n->reference().size() != common::kHashLength) {
    // A node that is not hashed yet would be replaced by a wrong hash, and one
    // embedded in its parent has no hash to stand for it: hash it first, and
    // keep an embedded node loaded.
    HasherPtr h = getHasher();
    uint8_t ref[common::kHashLength];
    h->hashInternal(r.n, false, ref, 0);
    if (r.n->reference().size() != common::kHashLength) return;
  }
  // Must precede the replacement below, which destroys the subtree and would leave dangling
  // pointers in hashMap.
  evictSubtreeFromHashMap(r.n);
  if (r.n == nullptr) {
    std::fputs(fmt::format("nd == nil, hex {}, parent node: {}\n", common::Bytes2Hex(hex),
                           KindName(r.parent))
                   .c_str(),
               stdout);
    return;
  }
  common::Hash h;
  h.SetBytes(r.n->reference());
  // Observers are told while the node is still in its place.
  observers.WillUnloadBranchNode(hex, h, r.incarnation);
  NodePtr replacement = MakeNode<hashNode>(h);
  if (r.parent == nullptr) {
    root = std::move(replacement);
  } else if (auto* s = As<shortNode>(r.parent)) {
    s->Val = std::move(replacement);
  } else if (auto* d = As<duoNode>(r.parent)) {
    auto [i1, i2] = d->childrenIdx();
    // 0xFF is no child digit, so an empty path matches neither child.
    uint8_t last = hex.empty() ? 0xFF : hex.back();
    if (last == i1) {
      d->child1 = std::move(replacement);
    } else if (last == i2) {
      d->child2 = std::move(replacement);
    }
  } else if (auto* f = As<fullNode>(r.parent)) {
    f->Children[hex.back()] = std::move(replacement);
  } else if (auto* a = As<accountNode>(r.parent)) {
    a->storage = std::move(replacement);
  }
}

// Encodes the node anew on each call; an unknown hash and a failed encoding both give an empty
// result.
std::vector<uint8_t> Trie::GetNodeByHash(const common::Hash& hash) {
  auto it = hashMap.find(hash);
  if (it == hashMap.end()) return {};
  HasherPtr h = getHasher();
  auto [enc, err] = h->hashChildren(it->second, 0);
  if (err) {
    log::Warn("GetNodeByHash error while producing node RLP", "err", err);
    return {};
  }
  return std::vector<uint8_t>(enc.begin(), enc.end());
}

}  // namespace state::trie
