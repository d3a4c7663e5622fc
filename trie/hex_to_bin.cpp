#include "trie/hex_to_bin.h"

#include "common/errors/panic.h"
#include "trie/encoding.h"
#include "trie/hasher.h"

namespace state::trie {

namespace {

using common::errors::Fatal;

void InsertAt(Trie& target, std::vector<uint8_t> key, NodePtr n) {
  node* v = n.get();
  target.insertRecursive(target.root, key, 0, Trie::insertValue{v, &n});
}

// The walk keeps one path buffer: each level appends its nibbles and takes
// them off again, so paths are built without a copy per node. With touched,
// nodes nobody needs go over as their hash.
class Transformer {
 public:
  Transformer(Trie& target, keyTransformFunc transform, HashOnlyQuery* touched)
      : target_(target), transform_(transform), touched_(touched) {}
  void Transform(const node* n, std::vector<uint8_t>& hex);

 private:
  // The node as a hashNode at hex, when it has a hash of its own (an
  // embedded node has none and goes over whole).
  bool AsHash(const node* n, std::vector<uint8_t>& hex, bool force) {
    if (!hasher_) hasher_ = newHasher(false);
    common::Hash h;
    auto [len, err] = hasher_->hash(const_cast<node*>(n), force, {h.data(), h.size()});
    if (err) common::errors::Fatalf("HexToBin: {}", err);
    if (len != h.size()) return false;
    InsertAt(target_, transform_(hex), MakeNode<hashNode>(h));
    return true;
  }

  Trie& target_;
  keyTransformFunc transform_;
  HashOnlyQuery* touched_;
  HasherPtr hasher_;
};

void Transformer::Transform(const node* n, std::vector<uint8_t>& hex) {
  if (n == nullptr) return;
  auto transform = transform_;
  Trie& target = target_;
  const bool branch = n->kind() == Kind::Duo || n->kind() == Kind::Full;
  if (branch && touched_ != nullptr && touched_->HashOnly(hex) && AsHash(n, hex, false)) return;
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
      if (a->code && (touched_ == nullptr || touched_->IsCodeTouched(hex))) {
        c->code = std::make_unique<codeNode>(a->code->code);
      }
      c->codeSize = a->codeSize;
      InsertAt(target, transform(hex), std::move(copy));
      if (!a->storage) return;
      bool term = !hex.empty() && hex.back() == kTerminator;
      if (term) hex.pop_back();
      if (touched_ == nullptr || MarkedBelow(*touched_, hex) ||
          !AsHash(a->storage.get(), hex, true)) {
        Transform(a->storage.get(), hex);
      }
      if (term) hex.push_back(kTerminator);
      return;
    }
    case Kind::Short: {
      auto* s = static_cast<const shortNode*>(n);
      size_t at = hex.size();
      hex.insert(hex.end(), s->Key.begin(), s->Key.end());
      Transform(s->Val.get(), hex);
      hex.resize(at);
      return;
    }
    case Kind::Duo: {
      auto* d = static_cast<const duoNode*>(n);
      auto [i1, i2] = d->childrenIdx();
      hex.push_back(i1);
      Transform(d->child1.get(), hex);
      hex.back() = i2;
      Transform(d->child2.get(), hex);
      hex.pop_back();
      return;
    }
    case Kind::Full: {
      auto* f = static_cast<const fullNode*>(n);
      for (uint8_t i = 0; i < 17; ++i) {
        if (!f->Children[i]) continue;
        hex.push_back(i);
        Transform(f->Children[i].get(), hex);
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
                      keyTransformFunc transform, HashOnlyQuery* touched) {
  std::vector<uint8_t> path(hex.begin(), hex.end());
  Transformer(target, transform, touched).Transform(n, path);
}

std::unique_ptr<BinaryTrie> HexToBin(const Trie& t, HashOnlyQuery* touched) {
  auto bin = std::make_unique<BinaryTrie>(common::Hash());
  const node* r = t.root.get();
  // A root without a path of its own: the bit key of the empty path does not
  // exist, so an unloaded trie stays one hashNode and a bare value is refused.
  if (auto* h = As<hashNode>(r)) {
    bin->root = MakeNode<hashNode>(h->hash);
    return bin;
  }
  if (As<valueNode>(r) != nullptr) Fatal("HexToBin: the root is a valueNode, which has no key");
  transformSubTrie(
      r, {}, *bin, [](std::span<const uint8_t> hex) { return keyHexToBin(hex); }, touched);
  return bin;
}

}  // namespace state::trie
