/*
 * Reads and writes accounts, their code and their storage in one tree of nodes held in memory. A
 * public call turns its key into a path with convertKey and walks down from root: get and
 * getAccount loop over the nodes, insertRecursive descends and reports back whether something
 * changed. On a change, the nodes passed on the way back up drop their cached references and an
 * account marks its storage root as stale, so hashes have to be recalculated after writes. A
 * storage path runs through its account's node, so the account has to be written before its slots.
 * Parts known only by hash end a read with a false flag, and a write that has to pass through one
 * is fatal.
 */
#include "trie/trie.h"

#include <algorithm>

#include "common/bytes.h"
#include "common/errors/panic.h"
#include "crypto/keccak/keccak.h"
#include "ethdb/errors.h"
#include "trie/constants.h"
#include "trie/encoding.h"

namespace state::trie {

using common::errors::Errorf;
using common::errors::Fatalf;

namespace {

// The path of an account: its converted key without the terminator.
Path AccountPath(Path key) {
  // The result is a view into the caller's path buffer. For a 32-byte key in hex form it has 64 of
  // the 65 entries.
  if (!key.empty() && key.back() == kTerminator) return key.first(key.size() - 1);
  return key;
}

std::vector<uint8_t> Copy(Path p) { return std::vector<uint8_t>(p.begin(), p.end()); }

// Ends a write whose path cannot go on, for example at a hashNode above the end of the key. It
// does not return, so callers need no result for this case.
[[noreturn]] void InvalidInsert(const node* n, Path key, size_t pos) {
  Fatalf("{}: invalid node: {}. Searched by: key={}, pos={}", KindName(n),
         n != nullptr ? n->String() : std::string("<nil>"), common::Bytes2Hex(key), pos);
}

// Hands over ownership of the value, which works once: afterwards the owner is null and no longer
// equals v.n. The code writers pass no owner because their account is already linked, and a second
// owner would free it twice.
NodePtr Take(const Trie::insertValue& v) {
  if (v.owner == nullptr || v.owner->get() != v.n) {
    Fatalf("{}: a node already in the trie cannot be linked a second time", KindName(v.n));
  }
  return std::move(*v.owner);
}

// The node that holds v below a branch slot or a split: v itself at the end
// of the key, else a leaf with the rest of the key.
NodePtr Leaf(Path key, size_t from, const Trie::insertValue& v) {
  if (key.size() == from) return Take(v);
  // The rest of the key is copied because key points into a buffer that ends with the public call.
  return MakeNode<shortNode>(Copy(key.subspan(from)), Take(v));
}

// The child of d under nibble idx; null when idx is neither of its indexes.
template <class D>
auto DuoChild(D* d, uint8_t idx) -> decltype(d->child1.get()) {
  auto [i1, i2] = d->childrenIdx();
  if (idx == i1) return d->child1.get();
  if (idx == i2) return d->child2.get();
  return nullptr;
}

}  // namespace

// The all-zero hash and EmptyRoot both leave root null, which is the empty trie. Another hash
// becomes an unloaded root, and reads report false until it is replaced by real nodes.
Trie::Trie(const common::Hash& root) {
  if (root != common::Hash() && root != EmptyRoot) this->root = MakeNode<hashNode>(root);
}

std::unique_ptr<Trie> Trie::New(const common::Hash& root) { return std::make_unique<Trie>(root); }

// Writes the path, terminator included, into out: 65 nibbles for a 32-byte account key, 129 for a
// 64-byte storage key. In binary mode the nibbles are an intermediate step, needed first because
// the length of the result is taken from them.
void Trie::convertKey(std::span<const uint8_t> key, KeyBuf& out) const {
  if (!binary) {
    keybytesToHexInto(key, out.resize(HexLen(key.size())));
    return;
  }
  KeyBuf hex;
  keybytesToHexInto(key, hex.resize(HexLen(key.size())));
  keyHexToBinInto(hex.view(), out.resize(BinLen(hex.view())));
}

// True with an empty span means the key is known to be absent. False means an unloaded node was
// met, and the span then holds that node's hash, not a value. The span points into the trie, so it
// must not be kept across writes.
std::pair<std::span<const uint8_t>, bool> Trie::Get(std::span<const uint8_t> key) {
  if (!root) return {{}, true};
  KeyBuf path;
  convertKey(key, path);
  return get(root.get(), path.view(), 0);
}

// Returns a copy of the plain record, so changing it does not change the trie. An empty result
// with true means absent, with false not loaded.
std::pair<std::optional<Account>, bool> Trie::GetAccount(std::span<const uint8_t> key) {
  if (!root) return {std::nullopt, true};
  KeyBuf path;
  convertKey(key, path);
  auto [acc, gotValue] = getAccount(root.get(), path.view(), 0);
  if (acc == nullptr) return {std::nullopt, gotValue};
  return {static_cast<const Account&>(*acc), gotValue};
}

// False stands for code that cannot be told from what is loaded: an empty trie, an unloaded node
// on the path, or an account whose code bytes are missing. An absent account or one with the empty
// code hash gives an empty span with true.
std::pair<std::span<const uint8_t>, bool> Trie::GetAccountCode(std::span<const uint8_t> key) {
  if (!root) return {{}, false};
  KeyBuf path;
  convertKey(key, path);
  auto [acc, gotValue] = getAccount(root.get(), path.view(), 0);
  if (acc == nullptr || acc->CodeHash == EmptyCodeHash) return {{}, gotValue};
  // Sent before the check for the bytes, so an access to code that is not loaded is reported as
  // well.
  observers.CodeNodeTouched(AccountPath(path.view()));
  if (!acc->code) return {{}, false};
  return {acc->code->code, gotValue};
}

// Works from the cached size and needs no code bytes; a size not cached yet gives false, so that 0
// is not taken for the real size.
std::pair<int64_t, bool> Trie::GetAccountCodeSize(std::span<const uint8_t> key) {
  if (!root) return {0, false};
  KeyBuf path;
  convertKey(key, path);
  auto [acc, gotValue] = getAccount(root.get(), path.view(), 0);
  if (acc == nullptr || acc->CodeHash == EmptyCodeHash) return {0, gotValue};
  if (acc->codeSize == codeSizeUncached) return {0, false};
  return {acc->codeSize, gotValue};
}

std::pair<std::span<const uint8_t>, bool> Trie::get(const node* n, Path key, size_t pos) {
  for (;;) {
    if (n == nullptr) return {{}, true};
    switch (n->kind()) {
      case Kind::Hash:
        return {static_cast<const hashNode*>(n)->hash.View(), false};
      case Kind::Short: {
        auto* s = static_cast<const shortNode*>(n);
        size_t m = prefixLen(key.subspan(pos), s->Key);
        // A storage key passes the account leaf, whose Key ends with the
        // terminator where the storage path goes on.
        if (m != s->Key.size() && s->Key[m] != kTerminator) return {{}, true};
        // pos advances by the matched nibbles only. With a single account in the trie, a
        // 129-nibble storage key matches 64 entries of the 65-entry leaf Key, stops at the
        // terminator, and goes on in the account's storage at position 64.
        n = s->Val.get();
        pos += m;
        continue;
      }
      case Kind::Duo: {
        observers.BranchNodeTouched(key.first(pos));
        // An account key passed to Get uses up its path at the account and can then meet a storage
        // branch with nothing left; without the check key[pos] would read past the end.
        if (pos >= key.size()) return {{}, true};
        n = DuoChild(static_cast<const duoNode*>(n), key[pos]);
        if (n == nullptr) return {{}, true};
        ++pos;
        continue;
      }
      case Kind::Full: {
        observers.BranchNodeTouched(key.first(pos));
        if (pos >= key.size()) return {{}, true};
        n = static_cast<const fullNode*>(n)->Children[key[pos]].get();
        ++pos;
        continue;
      }
      case Kind::Account:
        // The account takes up no nibble, so pos stays. Empty storage is null and ends the loop as
        // absent.
        n = static_cast<const accountNode*>(n)->storage.get();
        continue;
      case Kind::Value:
        return {static_cast<const valueNode*>(n)->value, true};
      default:
        Fatalf("{}: invalid node: {}", KindName(n), n->String());
    }
  }
}

// Returns the node inside the trie, not a copy, because the code writers change it in place. Null
// with true means absent, null with false means the path ends in an unloaded node.
std::pair<accountNode*, bool> Trie::getAccount(node* n, Path key, size_t pos) {
  for (;;) {
    if (n == nullptr) return {nullptr, true};
    switch (n->kind()) {
      case Kind::Hash:
        return {nullptr, false};
      case Kind::Short: {
        auto* s = static_cast<shortNode*>(n);
        size_t m = prefixLen(key.subspan(pos), s->Key);
        // The whole Key has to match, terminator included, so unlike in get a storage key does not
        // pass the account leaf here.
        if (m != s->Key.size()) return {nullptr, true};
        if (auto* a = As<accountNode>(s->Val.get())) return {a, true};
        n = s->Val.get();
        pos += m;
        continue;
      }
      case Kind::Duo: {
        observers.BranchNodeTouched(key.first(pos));
        if (pos >= key.size()) return {nullptr, true};
        n = DuoChild(static_cast<duoNode*>(n), key[pos]);
        if (n == nullptr) return {nullptr, true};
        ++pos;
        continue;
      }
      case Kind::Full: {
        observers.BranchNodeTouched(key.first(pos));
        if (pos >= key.size()) return {nullptr, true};
        n = static_cast<fullNode*>(n)->Children[key[pos]].get();
        ++pos;
        continue;
      }
      case Kind::Account:
        return {static_cast<accountNode*>(n), true};
      default:
        Fatalf("{}: invalid node: {}", KindName(n), n->String());
    }
  }
}

void Trie::insert(Path path, NodePtr value) {
  if (!root) {
    root = MakeNode<shortNode>(Copy(path), std::move(value));
    return;
  }
  node* v = value.get();
  // insertValue points at the local value. If the write finds an equal value, or copies a record
  // into an existing account, nobody takes the node and it is freed on return.
  insertRecursive(root, path, 0, insertValue{v, &value});
}

void Trie::Update(std::span<const uint8_t> key, std::span<const uint8_t> value) {
  KeyBuf path;
  convertKey(key, path);
  insert(path.view(), MakeNode<valueNode>(std::vector<uint8_t>(value.begin(), value.end())));
}

void Trie::UpdateAccount(std::span<const uint8_t> key, const Account& acc) {
  KeyBuf path;
  convertKey(key, path);
  auto value = MakeNode<accountNode>(acc);
  auto* a = static_cast<accountNode*>(value.get());
  // A record with a storage root brings its storage in as a bare hash. This matters when the node
  // itself is linked; an account already at the key keeps its own storage and takes over just the
  // record.
  if (!a->IsEmptyRoot()) a->storage = MakeNode<hashNode>(a->Root);
  a->rootCorrect = true;
  insert(path.view(), std::move(value));
}

std::pair<accountNode*, Error> Trie::accountForCodeWrite(std::span<const uint8_t> key, Path path) {
  auto [acc, gotValue] = getAccount(root.get(), path, 0);
  // An absent account and one behind an unloaded node give the same error, since neither can take
  // code.
  if (acc == nullptr || !gotValue) {
    return {nullptr, Errorf("account not found with key: {}: {}", common::Bytes2Hex(key),
                            Error(ethdb::ErrKeyNotFound))};
  }
  return {acc, Error()};
}

Error Trie::UpdateAccountCode(std::span<const uint8_t> key, std::span<const uint8_t> code) {
  if (!root) return Error();
  KeyBuf path;
  convertKey(key, path);
  auto [acc, err] = accountForCodeWrite(key, path.view());
  if (err) return err;
  common::Hash codeHash(crypto::keccak::Keccak256(code));
  // The record has to be written first with the matching CodeHash; code with another hash is
  // refused before anything changes.
  if (codeHash != acc->CodeHash) {
    return Errorf("inserted code mismatch account hash (acc.CodeHash={:x} codeHash={:x})",
                  acc->CodeHash, codeHash);
  }
  acc->code = std::make_unique<codeNode>(std::vector<uint8_t>(code.begin(), code.end()));
  acc->codeSize = static_cast<int64_t>(code.size());
  // Passes the node that is already in place, so the walk ends with equal records, returns false
  // and keeps the cached references. What remains is the events for the observers along the path.
  insertRecursive(root, path.view(), 0, insertValue{acc, nullptr});
  return Error();
}

Error Trie::UpdateAccountCodeSize(std::span<const uint8_t> key, int64_t size) {
  if (!root) return Error();
  KeyBuf path;
  convertKey(key, path);
  auto [acc, err] = accountForCodeWrite(key, path.view());
  if (err) return err;
  // The size is taken as given, without comparing it with loaded code.
  acc->codeSize = size;
  insertRecursive(root, path.view(), 0, insertValue{acc, nullptr});
  return Error();
}

// Inserts v below slot, which is a reference to the owning pointer so that the node can be
// replaced in place. The result tells the caller whether the subtree changed; true makes each
// level above drop its cached hash, false leaves them valid.
bool Trie::insertRecursive(NodePtr& slot, Path key, size_t pos, insertValue v) {
  node* n = slot.get();
  if (pos == key.size()) {
    if (n != nullptr && n->kind() == Kind::Value && v.n->kind() == Kind::Value) {
      const auto& old = static_cast<valueNode*>(n)->value;
      const auto& nv = static_cast<valueNode*>(v.n)->value;
      // Writing the same value again keeps all cached hashes on the path.
      if (old == nv) return false;
      slot = Take(v);
      return true;
    }
    if (n != nullptr && n->kind() == Kind::Account && v.n->kind() == Kind::Account) {
      auto* e = static_cast<accountNode*>(n);
      auto* a = static_cast<accountNode*>(v.n);
      // The pointer comparison catches the code writers, which pass the account node itself.
      bool equal = e == a || e->Equals(*a);
      if (!equal) {
        // With the same code hash the loaded bytes stay valid and are replaced only if the new
        // node brings its own. With another hash they belong to the old code and are dropped.
        if (e->CodeHash == a->CodeHash) {
          if (a->code) e->code = std::move(a->code);
        } else {
          e->code.reset();
        }
        // Copies the record part alone; the storage subtree stays attached to the node.
        e->Account::Copy(*a);
        e->codeSize = a->codeSize;
        // The copied Root may not fit the storage that stayed, so it counts as stale.
        e->rootCorrect = false;
      }
      // The code event follows also for an unchanged record: the accounting
      // learns the code's state at every account write.
      if (e->code && !e->code->code.empty()) {
        observers.CodeNodeSizeChanged(AccountPath(key), e->code->code.size());
      } else {
        observers.CodeNodeDeleted(AccountPath(key));
      }
      return !equal;
    }
    if (n == nullptr || n->kind() != Kind::Account) {
      // The old subtree leaves the hash map before the assignment destroys its nodes.
      evictSubtreeFromHashMap(n);
      slot = Take(v);
      return true;
    }
    // An account with a value at its own key: the value goes into storage.
  }
  if (n == nullptr) {
    // Reached for example by the first slot of an account: at position 64 of 129 the new leaf
    // takes the remaining 65 entries.
    slot = MakeNode<shortNode>(Copy(key.subspan(pos)), Take(v));
    return true;
  }
  switch (n->kind()) {
    case Kind::Short: {
      auto* s = static_cast<shortNode*>(n);
      size_t m = prefixLen(key.subspan(pos), s->Key);
      if (m == s->Key.size() || s->Key[m] == kTerminator) {
        bool updated = insertRecursive(s->Val, key, pos + m, v);
        if (updated) {
          evictNodeFromHashMap(s);
          s->ref.len = 0;
        }
        return updated;
      }
      // The key leaves the short node at m: a branch takes its place there.
      if (pos + m >= key.size()) InvalidInsert(n, key, pos);
      evictNodeFromHashMap(s);
      // Example: Key a b c plus terminator and a new path a d ... share m = 1 nibble. The old
      // index is b, the new one d; the old side keeps c and the terminator, the new side what
      // follows d, and the short node is cut to a above the new branch.
      uint8_t oldIdx = s->Key[m];
      uint8_t newIdx = key[pos + m];
      NodePtr oldSide;
      if (s->Key.size() == m + 1) {
        // Nothing is left of the Key after the branch nibble, so the value hangs directly under
        // the branch.
        oldSide = std::move(s->Val);
      } else if (m == 0) {
        // The short node itself goes below the branch, one nibble shorter,
        // instead of a copy of it.
        s->Key.erase(s->Key.begin());
        s->ref.len = 0;
        // slot is null from here until the new branch is put into it; s still points to the node,
        // now owned by oldSide.
        oldSide = std::move(slot);
      } else {
        oldSide = MakeNode<shortNode>(std::vector<uint8_t>(s->Key.begin() + m + 1, s->Key.end()),
                                      std::move(s->Val));
      }
      NodePtr newSide = Leaf(key, pos + m + 1, v);
      uint32_t mask = (1u << oldIdx) | (1u << newIdx);
      // child1 has to hold the lower nibble. For old 5 and new 3 the mask is 0x28 and the new side
      // comes first.
      NodePtr duo = oldIdx < newIdx
                        ? MakeNode<duoNode>(mask, std::move(oldSide), std::move(newSide))
                        : MakeNode<duoNode>(mask, std::move(newSide), std::move(oldSide));
      if (m == 0) {
        slot = std::move(duo);
      } else {
        s->Key.resize(m);
        s->Val = std::move(duo);
        s->ref.len = 0;
      }
      observers.BranchNodeCreated(key.first(pos + m));
      return true;
    }
    case Kind::Duo: {
      auto* d = static_cast<duoNode*>(n);
      observers.BranchNodeTouched(key.first(pos));
      auto [i1, i2] = d->childrenIdx();
      // In range without a check: at the end of the key, nodes other than accounts were already
      // handled above.
      uint8_t idx = key[pos];
      if (idx == i1 || idx == i2) {
        bool updated = insertRecursive(idx == i1 ? d->child1 : d->child2, key, pos + 1, v);
        if (updated) {
          evictNodeFromHashMap(d);
          d->ref.len = 0;
        }
        return updated;
      }
      // A third child: the branch at this path stays one branch, so no
      // BranchNodeCreated.
      evictNodeFromHashMap(d);
      auto full = MakeNode<fullNode>();
      auto* f = static_cast<fullNode*>(full.get());
      // The two subtrees are moved, not copied, before the assignment to slot frees the old
      // branch.
      f->Children[i1] = std::move(d->child1);
      f->Children[i2] = std::move(d->child2);
      f->Children[idx] = Leaf(key, pos + 1, v);
      slot = std::move(full);
      return true;
    }
    case Kind::Full: {
      auto* f = static_cast<fullNode*>(n);
      observers.BranchNodeTouched(key.first(pos));
      NodePtr& child = f->Children[key[pos]];
      if (!child) {
        evictNodeFromHashMap(f);
        child = Leaf(key, pos + 1, v);
        f->ref.len = 0;
        return true;
      }
      bool updated = insertRecursive(child, key, pos + 1, v);
      if (updated) {
        evictNodeFromHashMap(f);
        f->ref.len = 0;
      }
      return updated;
    }
    case Kind::Account: {
      auto* a = static_cast<accountNode*>(n);
      bool updated = insertRecursive(a->storage, key, pos, v);
      // The record's Root no longer matches the storage. The true result also makes the nodes
      // above the account drop their hashes.
      if (updated) a->rootCorrect = false;
      return updated;
    }
    default:
      // Hash nodes end up here: an unloaded part has to be loaded before a write can pass through
      // it.
      InvalidInsert(n, key, pos);
  }
}

}  // namespace state::trie
