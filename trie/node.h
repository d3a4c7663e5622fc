// The nodes of the in-memory state trie.
//
// One family of seven kinds, told apart by a tag (node::kind()):
//
//   fullNode    branch with 17 slots: 0..15 by nibble, 16 the value slot
//   duoNode     branch with exactly two children at distinct indexes; mask
//               bit i set per occupied index, child1 at the lower index
//   shortNode   extension or leaf: Key is a path fragment of nibbles (a
//               leaf's Key ends with the terminator 16), Val the node below
//   hashNode    the 32-byte hash standing for a sub-trie not in memory
//   valueNode   a leaf value
//   codeNode    contract bytecode
//   accountNode an Account record with its storage sub-trie and, when loaded,
//               its code
//
// Ownership: every node is owned by exactly one NodePtr, held by its parent
// (a branch slot, a short node's Val, an account's storage) or by a trie's
// root; a node never belongs to two tries or two parents. A node that is
// replaced is freed at once, so no pointer into a trie survives a change of
// that trie. Lookups hand out plain node pointers that do not own; an absent
// node is a null pointer, which is a legal node everywhere (the empty trie,
// an empty slot, an empty storage).
//
// Branches made by insertion and deletion are duoNodes with two children and
// fullNodes with three or more; branches from other builders are fullNodes
// of any count, so every operation accepts a fullNode with two children.
//
// Every branch and short node caches its reference in `ref`: len 0 means not
// computed (the node or something below it changed), 1..31 the node's own
// RLP encoding, 32 the Keccak-256 of it. Writers set len to 0 on every node
// they change; hashing fills it.
//
// Text forms: fstring (indented, also String) and print (compact); "%T" of a
// node is KindName.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/errors/error.h"
#include "common/types.h"
#include "core/types/accounts/account.h"

namespace state::rlp {
class Writer;
}

namespace state::trie {

using common::Hash;
using common::errors::Error;
using core::types::accounts::Account;

enum class Kind : uint8_t { Full, Duo, Short, Hash, Value, Code, Account };

// The labels of the 17 slots in text forms, in slot order; slot 16 (the value
// slot, and the terminator in keys) is "[17]". A key spelled one character
// per nibble takes each label's first character, so a terminator shows as '['.
inline constexpr std::string_view indices[17] = {"0", "1", "2", "3", "4", "5", "6", "7",   "8",
                                                 "9", "a", "b", "c", "d", "e", "f", "[17]"};

// A node's cached reference; see the file comment.
struct nodeRef {
  std::array<uint8_t, 32> data{};
  uint8_t len = 0;

  std::span<const uint8_t> bytes() const { return {data.data(), len}; }
};

class node {
 public:
  Kind kind() const { return kind_; }

  // The indented text form of this node and its sub-trie.
  std::string fstring(std::string_view ind) const;
  // Appends the compact text form to w.
  void print(std::string& w) const;
  // The cached reference of a branch or short node (empty while not
  // computed), the bytes of a hashNode, empty for the other kinds. A view
  // into this node.
  std::span<const uint8_t> reference() const;
  // fstring with an empty indent.
  std::string String() const { return fstring(""); }

  node(const node&) = delete;
  node& operator=(const node&) = delete;

 protected:
  explicit node(Kind k) : kind_(k) {}
  ~node() = default;

 private:
  const Kind kind_;
};

// Frees a node of any kind (through its tag: nodes have no virtual table).
struct NodeDeleter {
  void operator()(node* n) const;
};
using NodePtr = std::unique_ptr<node, NodeDeleter>;

template <class T, class... A>
NodePtr MakeNode(A&&... args) {
  return NodePtr(new T(std::forward<A>(args)...));
}

// n as a T when it is one, else null (also for null n).
template <class T>
T* As(node* n) {
  return n != nullptr && n->kind() == T::kKind ? static_cast<T*>(n) : nullptr;
}
template <class T>
const T* As(const node* n) {
  return n != nullptr && n->kind() == T::kKind ? static_cast<const T*>(n) : nullptr;
}

struct fullNode final : node {
  static constexpr Kind kKind = Kind::Full;
  nodeRef ref;
  std::array<NodePtr, 17> Children;

  fullNode() : node(kKind) {}
  // The children as one RLP list of 17 items: an absent child as the empty
  // string, hash, value and code nodes as strings, a branch as its own list,
  // a short node as [Key bytes, one per nibble; its value's item], an
  // account by its RLP form. Not the hashing form of a node.
  Error EncodeRLP(rlp::Writer& w) const;
};

struct duoNode final : node {
  static constexpr Kind kKind = Kind::Duo;
  nodeRef ref;
  uint32_t mask = 0;
  NodePtr child1;  // at the lower index
  NodePtr child2;  // at the higher index

  duoNode() : node(kKind) {}
  duoNode(uint32_t m, NodePtr c1, NodePtr c2)
      : node(kKind), mask(m), child1(std::move(c1)), child2(std::move(c2)) {}

  // The first and second set bit of mask among 0..16; 0 for a missing one.
  std::pair<uint8_t, uint8_t> childrenIdx() const;
  // A 17-item RLP list as a fullNode with the same two children writes it.
  Error EncodeRLP(rlp::Writer& w) const;
};

struct shortNode final : node {
  static constexpr Kind kKind = Kind::Short;
  nodeRef ref;
  std::vector<uint8_t> Key;  // nibbles, a leaf's ending with 16
  NodePtr Val;

  shortNode() : node(kKind) {}
  shortNode(std::vector<uint8_t> key, NodePtr val)
      : node(kKind), Key(std::move(key)), Val(std::move(val)) {}
};

struct hashNode final : node {
  static constexpr Kind kKind = Kind::Hash;
  Hash hash;

  hashNode() : node(kKind) {}
  explicit hashNode(const Hash& h) : node(kKind), hash(h) {}
};

struct valueNode final : node {
  static constexpr Kind kKind = Kind::Value;
  std::vector<uint8_t> value;

  valueNode() : node(kKind) {}
  explicit valueNode(std::vector<uint8_t> v) : node(kKind), value(std::move(v)) {}
};

struct codeNode final : node {
  static constexpr Kind kKind = Kind::Code;
  std::vector<uint8_t> code;

  codeNode() : node(kKind) {}
  explicit codeNode(std::vector<uint8_t> c) : node(kKind), code(std::move(c)) {}
};

// codeSize when the size of the code is not known.
inline constexpr int64_t codeSizeUncached = -1;

// An account leaf value. The account operations (copy, equality, the
// encodings) are those of the embedded Account.
struct accountNode final : node, Account {
  static constexpr Kind kKind = Kind::Account;
  // Root of the storage sub-trie: null for empty storage, a hashNode while
  // not loaded, else loaded nodes.
  NodePtr storage;
  // Root is known to equal the hash of storage; cleared by every change below.
  bool rootCorrect = false;
  // Null while the code is not loaded (CodeHash still tells whether there is
  // code).
  std::unique_ptr<codeNode> code;
  int64_t codeSize = codeSizeUncached;

  accountNode() : node(kKind) {}
  explicit accountNode(const Account& a) : node(kKind), Account(a) {}
};

// "%T" of a node: the name of its kind, "<nil>" for null.
std::string_view KindName(const node* n);

// Clears the cached reference of n and of every branch and short node below
// it, without entering accounts: storage sub-tries keep their references.
void resetRefs(node* n);

// The eviction accounting of a sub-trie: every loaded branch counts 1 in
// both; an account with loaded code adds its code length to the size and 1
// to the count.
int64_t calcSubtreeSize(const node* n);
int64_t calcSubtreeNodes(const node* n);

}  // namespace state::trie
