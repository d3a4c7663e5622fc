#include "trie/hex_to_bin.h"

#include "common/errors/panic.h"
#include "trie/encoding.h"

namespace state::trie {

namespace {

using common::errors::Fatal;

void InsertAt(Trie& target, std::vector<uint8_t> key, NodePtr n) {
  node* v = n.get();
  target.insertRecursive(target.root, key, 0, Trie::insertValue{v, &n});
}

// The walk keeps one path buffer: each level appends its nibbles and takes
// them off again, so paths are built without a copy per node.
void Transform(const node* n, std::vector<uint8_t>& hex, Trie& target,
               keyTransformFunc transform) {
  if (n == nullptr) return;
  switch (n->kind()) {
    case Kind::Value: {
      const auto& v = static_cast<const valueNode*>(n)->value;
      InsertAt(target, transform(hex), MakeNode<valueNode>(v));
      return;
    }
    case Kind::Hash:
      InsertAt(target, transform(hex), MakeNode<hashNode>(static_cast<const hashNode*>(n)->hash));
      return;
    case Kind::Account: {
      auto* a = static_cast<const accountNode*>(n);
      auto copy = MakeNode<accountNode>(a->SelfCopy());
      auto* c = static_cast<accountNode*>(copy.get());
      c->rootCorrect = true;
      if (a->code) c->code = std::make_unique<codeNode>(a->code->code);
      c->codeSize = a->codeSize;
      InsertAt(target, transform(hex), std::move(copy));
      if (!a->storage) return;
      bool term = !hex.empty() && hex.back() == kTerminator;
      if (term) hex.pop_back();
      Transform(a->storage.get(), hex, target, transform);
      if (term) hex.push_back(kTerminator);
      return;
    }
    case Kind::Short: {
      auto* s = static_cast<const shortNode*>(n);
      size_t at = hex.size();
      hex.insert(hex.end(), s->Key.begin(), s->Key.end());
      Transform(s->Val.get(), hex, target, transform);
      hex.resize(at);
      return;
    }
    case Kind::Duo: {
      auto* d = static_cast<const duoNode*>(n);
      auto [i1, i2] = d->childrenIdx();
      hex.push_back(i1);
      Transform(d->child1.get(), hex, target, transform);
      hex.back() = i2;
      Transform(d->child2.get(), hex, target, transform);
      hex.pop_back();
      return;
    }
    case Kind::Full: {
      auto* f = static_cast<const fullNode*>(n);
      for (uint8_t i = 0; i < 17; ++i) {
        if (!f->Children[i]) continue;
        hex.push_back(i);
        Transform(f->Children[i].get(), hex, target, transform);
        hex.pop_back();
      }
      return;
    }
    case Kind::Code:
      break;
  }
  Fatal("");
}

}  // namespace

void transformSubTrie(const node* n, std::span<const uint8_t> hex, Trie& target,
                      keyTransformFunc transform) {
  std::vector<uint8_t> path(hex.begin(), hex.end());
  Transform(n, path, target, transform);
}

std::unique_ptr<BinaryTrie> HexToBin(const Trie& t) {
  auto bin = std::make_unique<BinaryTrie>(common::Hash());
  const node* r = t.root.get();
  // A root without a path of its own: the bit key of the empty path does not
  // exist, so an unloaded trie stays one hashNode and a bare value is refused.
  if (auto* h = As<hashNode>(r)) {
    bin->root = MakeNode<hashNode>(h->hash);
    return bin;
  }
  if (As<valueNode>(r) != nullptr) Fatal("HexToBin: the root is a valueNode, which has no key");
  transformSubTrie(r, {}, *bin, [](std::span<const uint8_t> hex) { return keyHexToBin(hex); });
  return bin;
}

}  // namespace state::trie
