// Upkeep of the node-by-hash map and the walk that announces or retires a
// whole sub-trie.
#include <vector>

#include "common/debug/get_node_data.h"
#include "trie/encoding.h"
#include "trie/trie.h"

namespace state::trie {

namespace {

// A reference can be empty or shorter than a hash, and a map key needs all kHashLength bytes, so
// any other length comes back as an empty span, as does a null node. The span views the node's own
// bytes and copies nothing.
std::span<const uint8_t> HashedReference(const node* n) {
  if (n == nullptr) return {};
  auto ref = n->reference();
  return ref.size() == common::kHashLength ? ref : std::span<const uint8_t>();
}

}  // namespace

// The key is read from the node itself, so this must run while the node still holds its reference.
// Once the reference is reset, the entry can no longer be found from the node. Erasing a hash that
// is not in the map does nothing.
void Trie::evictNodeFromHashMap(const node* n) {
  auto ref = HashedReference(n);
  if (ref.empty() || !common::debug::IsGetNodeData()) return;
  common::Hash h;
  h.SetBytes(ref);
  hashMap.erase(h);
}

// Evicts the node and then everything below it, without firing observer events. With the map
// switched off the walk ends at the first node.
void Trie::evictSubtreeFromHashMap(const node* n) {
  if (n == nullptr || !common::debug::IsGetNodeData()) return;
  evictNodeFromHashMap(n);
  switch (n->kind()) {
    case Kind::Short: {
      const node* val = static_cast<const shortNode*>(n)->Val.get();
      if (As<valueNode>(val) == nullptr) evictSubtreeFromHashMap(val);
      return;
    }
    case Kind::Duo: {
      auto* d = static_cast<const duoNode*>(n);
      evictSubtreeFromHashMap(d->child1.get());
      evictSubtreeFromHashMap(d->child2.get());
      return;
    }
    case Kind::Full:
      for (const NodePtr& c : static_cast<const fullNode*>(n)->Children) {
        if (c) evictSubtreeFromHashMap(c.get());
      }
      return;
    case Kind::Account:
      evictSubtreeFromHashMap(static_cast<const accountNode*>(n)->storage.get());
      return;
    default:
      return;
  }
}

void Trie::touchAll(node* n, Path hex, bool del, uint64_t incarnation) {
  // An account without storage, the usual leaf of a removal, needs no path
  // buffer of its own: it has no hash-map entry and fires one event.
  if (auto* a = As<accountNode>(n); a != nullptr && !a->storage) {
    if (del) {
      observers.CodeNodeDeleted(hex);
    } else {
      observers.CodeNodeTouched(hex);
    }
    return;
  }
  std::vector<uint8_t> path(hex.begin(), hex.end());
  touchAllRec(n, path, del, incarnation);
}

// On entry hex is the path of n, and on return it is the same again, so siblings can share the
// buffer. The node's map entry is handled before its children are visited.
void Trie::touchAllRec(node* n, std::vector<uint8_t>& hex, bool del, uint64_t incarnation) {
  if (n == nullptr) return;
  if (del) {
    evictNodeFromHashMap(n);
  } else if (auto ref = HashedReference(n); !ref.empty() && common::debug::IsGetNodeData()) {
    common::Hash h;
    h.SetBytes(ref);
    hashMap[h] = n;
  }
  // The walk grows and shrinks one path buffer instead of copying it per node.
  auto child = [&](node* c, uint8_t idx) {
    hex.push_back(idx);
    touchAllRec(c, hex, del, incarnation);
    hex.pop_back();
  };
  auto branch = [&] {
    if (del) {
      observers.BranchNodeDeleted(hex);
    } else {
      observers.BranchNodeCreated(hex);
      observers.BranchNodeLoaded(hex, incarnation);
    }
  };
  switch (n->kind()) {
    case Kind::Short: {
      auto* s = static_cast<shortNode*>(n);
      if (As<valueNode>(s->Val.get()) != nullptr) return;
      size_t keep = hex.size();
      size_t len = s->Key.size();
      // Account paths are reported without the terminator. With hex 000306 and key {8, 16}, one
      // nibble is appended, the account is announced at 00030608, and the resize drops back to
      // three nibbles.
      if (len > 0 && s->Key.back() == kTerminator) --len;
      hex.insert(hex.end(), s->Key.begin(), s->Key.begin() + len);
      touchAllRec(s->Val.get(), hex, del, incarnation);
      hex.resize(keep);
      return;
    }
    case Kind::Duo: {
      auto* d = static_cast<duoNode*>(n);
      branch();
      auto [i1, i2] = d->childrenIdx();
      child(d->child1.get(), i1);
      child(d->child2.get(), i2);
      return;
    }
    case Kind::Full: {
      auto* f = static_cast<fullNode*>(n);
      branch();
      for (uint8_t i = 0; i < 17; ++i) {
        if (f->Children[i]) child(f->Children[i].get(), i);
      }
      return;
    }
    case Kind::Account: {
      auto* a = static_cast<accountNode*>(n);
      if (del) {
        observers.CodeNodeDeleted(hex);
      } else {
        observers.CodeNodeTouched(hex);
      }
      // The storage root keeps the account's path, so both can report the same hex. From here on
      // the account's own incarnation replaces the one passed in.
      if (a->storage) touchAllRec(a->storage.get(), hex, del, a->Incarnation);
      return;
    }
    default:
      // Hash nodes end the walk here without an event, but the code above has already entered or
      // evicted them.
      return;
  }
}

}  // namespace state::trie
