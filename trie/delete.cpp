// Deletions: removal of values, accounts and sub-tries, with the collapsing
// of branches that lose children. Events of a removed sub-trie come first,
// then one event per branch of the path from the deepest level up.
#include <string>

#include "common/errors/panic.h"
#include "trie/constants.h"
#include "trie/encoding.h"
#include "trie/trie.h"

namespace state::trie {

using common::errors::Fatalf;

namespace {

// A path as its elements in decimal: "[1 2 16]".
std::string PathText(Path p) {
  std::string s = "[";
  for (size_t i = 0; i < p.size(); ++i) {
    if (i > 0) s += ' ';
    s += std::to_string(p[i]);
  }
  return s + "]";
}

Path WithoutTerminator(Path p) {
  if (!p.empty() && p.back() == kTerminator) return p.first(p.size() - 1);
  return p;
}

}  // namespace

void Trie::Delete(std::span<const uint8_t> key) {
  KeyBuf path;
  convertKey(key, path);
  deleteRecursive(root, path.view(), 0, false, 0);
}

// Unlike Delete, this passes true for preserveAccountNode: an account named by the whole prefix
// loses its storage and code but keeps its node.
void Trie::DeleteSubtree(std::span<const uint8_t> prefix) {
  KeyBuf path;
  convertKey(prefix, path);
  deleteRecursive(root, path.view(), 0, true, 0);
}

// Removes what key names below slot and returns whether anything changed. slot is the parent's own
// pointer, so a node can empty or replace itself through it; keyStart counts the elements of key
// already used up. On true, the short and branch nodes above evict themselves and drop their
// cached reference or are rebuilt; on false they stay as they are.
bool Trie::deleteRecursive(NodePtr& slot, Path key, size_t keyStart, bool preserveAccountNode,
                           uint64_t incarnation) {
  node* n = slot.get();
  if (n == nullptr) return false;
  size_t rem = key.size() - keyStart;
  switch (n->kind()) {
    case Kind::Short: {
      auto* s = static_cast<shortNode*>(n);
      size_t m = prefixLen(key.subspan(keyStart), s->Key);
      // Two differing nibbles mean the key is absent. A terminator on either side is no such
      // mismatch: the short key may end at an account whose storage the key goes on into.
      if (m < std::min(rem, s->Key.size()) && s->Key[m] != kTerminator &&
          key[keyStart + m] != kTerminator) {
        return false;
      }
      // A subtree prefix that ends inside the short key leaves just its terminator unmatched (m +
      // 1 == rem), and all below goes. One naming an account exactly matches the whole short key,
      // so the walk goes on to the account node, which is kept.
      bool removeAll = preserveAccountNode ? (rem == 0 || m + 1 == rem) : m == rem;
      if (removeAll) {
        evictNodeFromHashMap(s);
        touchAll(s->Val.get(), WithoutTerminator(key.first(keyStart + m)), true, incarnation);
        slot.reset();
        return true;
      }
      if (!deleteRecursive(s->Val, key, keyStart + m, preserveAccountNode, incarnation)) {
        return false;
      }
      evictNodeFromHashMap(s);
      if (!s->Val) {
        slot.reset();
        return true;
      }
      if (auto* c = As<shortNode>(s->Val.get())) {
        // The child became a short node: one short node takes both keys.
        s->Key.insert(s->Key.end(), c->Key.begin(), c->Key.end());
        // Assigning s->Val destroys c, so c's child is moved out to a local first.
        NodePtr below = std::move(c->Val);
        s->Val = std::move(below);
      }
      s->ref.len = 0;
      return true;
    }
    case Kind::Duo: {
      auto* d = static_cast<duoNode*>(n);
      if (keyStart >= key.size()) return false;
      auto [i1, i2] = d->childrenIdx();
      uint8_t idx = key[keyStart];
      if (idx != i1 && idx != i2) return false;
      bool first = idx == i1;
      NodePtr& child = first ? d->child1 : d->child2;
      if (!deleteRecursive(child, key, keyStart + 1, preserveAccountNode, incarnation)) {
        // Nothing was removed, but the branch lies on the walked path and still reports a touch.
        observers.BranchNodeTouched(key.first(keyStart));
        return false;
      }
      evictNodeFromHashMap(d);
      if (!child) {
        NodePtr other = std::move(first ? d->child2 : d->child1);
        // The survivor keeps its own index: with children 1 and 2, removing 2 leaves a short node
        // starting with 1.
        slot = convertToShortNode(std::move(other), first ? i2 : i1);
        observers.BranchNodeDeleted(key.first(keyStart));
        return true;
      }
      observers.BranchNodeTouched(key.first(keyStart));
      d->ref.len = 0;
      return true;
    }
    case Kind::Full: {
      auto* f = static_cast<fullNode*>(n);
      if (keyStart >= key.size()) return false;
      if (!deleteRecursive(f->Children[key[keyStart]], key, keyStart + 1, preserveAccountNode,
                           incarnation)) {
        observers.BranchNodeTouched(key.first(keyStart));
        return false;
      }
      evictNodeFromHashMap(f);
      int count = 0;
      uint8_t pos[2] = {0, 0};
      // Counting stops at three, since three or more children leave the node a fullNode; pos holds
      // the first two in ascending order.
      for (uint8_t i = 0; i < 17 && count < 3; ++i) {
        if (!f->Children[i]) continue;
        if (count < 2) pos[count] = i;
        ++count;
      }
      switch (count) {
        case 0:
          // Nothing left below: the branch goes, and the accounting with it.
          observers.BranchNodeDeleted(key.first(keyStart));
          slot.reset();
          return true;
        case 1: {
          NodePtr only = std::move(f->Children[pos[0]]);
          slot = convertToShortNode(std::move(only), pos[0]);
          observers.BranchNodeDeleted(key.first(keyStart));
          return true;
        }
        case 2: {
          observers.BranchNodeTouched(key.first(keyStart));
          // Children at 1 and 3 give the mask 2 | 8 = 10, with the lower index passed first.
          slot = MakeNode<duoNode>((1u << pos[0]) | (1u << pos[1]), std::move(f->Children[pos[0]]),
                                   std::move(f->Children[pos[1]]));
          return true;
        }
        default:
          observers.BranchNodeTouched(key.first(keyStart));
          f->ref.len = 0;
          return true;
      }
    }
    case Kind::Account: {
      auto* a = static_cast<accountNode*>(n);
      // The account uses up no element, so its storage goes on from the same keyStart, now with
      // the account's own incarnation.
      if (keyStart < key.size() && key[keyStart] != kTerminator) {
        bool updated =
            deleteRecursive(a->storage, key, keyStart, preserveAccountNode, a->Incarnation);
        if (updated) a->rootCorrect = false;
        return updated;
      }
      Path accountPath = WithoutTerminator(key.first(keyStart));
      if (a->storage) touchAll(a->storage.get(), accountPath, true, a->Incarnation);
      if (!preserveAccountNode) {
        slot.reset();
        return true;
      }
      a->storage.reset();
      a->code.reset();
      // This root is exact for an empty storage, so it is marked correct at once; codeSize is left
      // as it was.
      a->Root = EmptyRoot;
      a->rootCorrect = true;
      observers.CodeNodeDeleted(accountPath);
      return true;
    }
    case Kind::Value:
      slot.reset();
      return true;
    default:
      Fatalf("{}: invalid node: {} ({})", KindName(n), n->String(), PathText(key.first(keyStart)));
  }
}

// Turns a branch's last child into a short node. Index 2 over a short key 0 0 gives 2 0 0 in one
// node; any other child gets a one-element short node above it.
NodePtr Trie::convertToShortNode(NodePtr child, uint8_t index) {
  if (index != kTerminator) {
    if (auto* s = As<shortNode>(child.get())) {
      // The child takes the branch's index in front of its key.
      evictNodeFromHashMap(s);
      s->Key.insert(s->Key.begin(), index);
      s->ref.len = 0;
      return child;
    }
  }
  return MakeNode<shortNode>(std::vector<uint8_t>{index}, std::move(child));
}

}  // namespace state::trie
