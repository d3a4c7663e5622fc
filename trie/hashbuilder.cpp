/*
 * Builds a trie bottom-up from a post-order run of operations, using two stacks that move in step.
 * hashStack holds a fixed-size reference per entry, and nodeStack holds the node itself, or null
 * when just the reference is known. Leaves, codes and hashes push an entry; extensions rewrite the
 * top one; branches and accounts replace the entries of their children with their own. The *Hash
 * operations leave a null node, while their counterparts build the node and copy its reference
 * from the hash stack. When all is consumed, the one entry left is the root.
 */
#include "trie/hashbuilder.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstring>

#include "common/bytes.h"
#include "trie/constants.h"
#include "trie/encoding.h"
#include "trie/rlphacks/prefix.h"

namespace state::trie {

using common::errors::Errorf;

namespace {

// The hex-prefix form of a nibble key, described without writing it: the
// flag byte, the nibbles [start, end) that follow it in pairs, and the
// compact length (flag byte included).
struct Compact {
  // For an odd number of nibbles the low half also holds the first nibble.
  uint8_t flag;
  size_t start;
  size_t end;
  size_t len;
  // Bytes of the key as an RLP string: a one-byte key is written bare.
  size_t rlpLen() const { return len >= 2 ? len + 1 : len; }
};

// Nibbles 1 2 3 16 give flag 0x31, range [1, 3) and length 2, the bytes 31 23. Nibbles 1 2 without
// the terminator give 00 12. The range has an even length in all four cases, which lets
// WriteKeyAfter read nibbles in pairs.
Compact CompactOf(std::span<const uint8_t> key) {
  size_t n = key.size();
  if (n > 0 && key[n - 1] == kTerminator) {
    size_t real = n - 1;
    if (real % 2 == 0) return {0x20, 0, real, real / 2 + 1};
    return {static_cast<uint8_t>(0x30 + (key[0] & 0x0f)), 1, real, real / 2 + 1};
  }
  if (n % 2 == 0) return {0x00, 0, n, n / 2 + 1};
  return {static_cast<uint8_t>(0x10 + (key[0] & 0x0f)), 1, n, n / 2 + 1};
}

// Writes head (a list prefix already in buf[0, pos)), then the key as an RLP
// string, through out, in chunks of the fixed buffer.
template <class Out>
void WriteKeyAfter(uint8_t* buf, size_t cap, size_t pos, std::span<const uint8_t> key,
                   const Compact& c, Out&& out) {
  // One header byte is enough for strings up to 55 bytes; a path of 64 nibbles takes 33, header
  // 0xa1.
  if (c.len >= 2) buf[pos++] = static_cast<uint8_t>(0x80 + c.len);
  buf[pos++] = c.flag;
  for (size_t i = c.start; i < c.end; i += 2) {
    // Flushing just before a write, not after one, means that a key which exactly fills the buffer
    // is passed on once, by the final call.
    if (pos == cap) {
      out(buf, pos);
      pos = 0;
    }
    buf[pos++] = static_cast<uint8_t>((key[i] << 4) | (key[i + 1] & 0x0f));
  }
  out(buf, pos);
}

std::string Binary(uint32_t v) { return fmt::format("{:b}", v); }

// Entries an account leaf takes from the stacks.
size_t ConsumedBy(uint32_t fieldSet) {
  return ((fieldSet & AccountFieldRootOnly) ? 1 : 0) +
         ((fieldSet & AccountFieldCodeHashOnly) ? 1 : 0);
}

}  // namespace

// Both stacks must be cleared together, since an entry in one pairs with the entry at the same
// height in the other. Their capacity is kept for the next trie.
void HashBuilder::Reset() {
  hashStack.clear();
  nodeStack.clear();
}

// Run before entries are read or popped, as entry and popEntries are used without a further range
// check.
Error HashBuilder::needEntries(const char* op, size_t need) const {
  if (nodeStack.size() >= need && entries() >= need) return Error();
  return Errorf("{}: {} entries on the stack, {} needed", op, nodeStack.size(), need);
}

// Copies a full stride even when the encoding is shorter; the first byte tells how much of it
// counts. e must not point into hashStack, because the insert may move it.
void HashBuilder::pushEntry(const uint8_t* e) { hashStack.insert(hashStack.end(), e, e + hashStackStride); }

void HashBuilder::pushHash(const uint8_t* digest) {
  size_t at = hashStack.size();
  hashStack.resize(at + hashStackStride);
  // 0xA0 is the RLP header of a 32-byte string (0x80 + 32), so a parent can copy the entry into
  // its payload as it stands.
  hashStack[at] = 0xA0;
  std::memcpy(hashStack.data() + at + 1, digest, common::kHashLength);
}

// The caller must know that n entries exist, or the subtraction wraps around. Nodes not moved out
// before are destroyed here.
void HashBuilder::popEntries(size_t n) {
  hashStack.resize(hashStack.size() - n * hashStackStride);
  nodeStack.resize(nodeStack.size() - n);
}

// An entry is either 0xA0 and a hash, or a short RLP list kept whole. The list's length comes from
// its first byte: 0xC4 means 4 payload bytes, so 5 bytes are hashed.
common::Hash HashBuilder::entryHash(const uint8_t* e) const {
  common::Hash h;
  if (e[0] == 0xA0) {
    std::memcpy(h.data(), e + 1, common::kHashLength);
  } else {
    auto d = crypto::keccak::Keccak256(std::span<const uint8_t>(e, e[0] - 0xC0 + 1));
    std::memcpy(h.data(), d.data(), d.size());
  }
  return h;
}

void HashBuilder::finishHash() {
  hashBuf_[0] = 0xA0;
  sha_.Read({hashBuf_ + 1, common::kHashLength});
}

void HashBuilder::traceDepth() const {
  if (trace) std::printf("Stack depth: %zu\n", nodeStack.size());
}

// Leaves the leaf's entry in hashBuf_ and touches neither stack. Lengths are worked out first
// because the list prefix must precede the key and value. For key nibbles 0 1 16 and value 0x02
// the payload is 82 20 01 02, the prefix c4 and the total 5, so the leaf is kept unhashed.
void HashBuilder::completeLeafHash(std::span<const uint8_t> key,
                                   const rlphacks::RlpSerializable& value) {
  const Compact c = CompactOf(key);
  const size_t payload = value.DoubleRLPLen() + c.rlpLen();
  const size_t pt = rlphacks::GenerateStructLen(leafBuf_, payload);
  const size_t total = payload + pt;
  if (total <= sizeof(leafBuf_)) {
    // The usual leaf: assembled whole, then hashed in one write or kept.
    size_t pos = pt;
    // The whole leaf fits, so the lambda runs once, at the key's end, and only moves pos to where
    // the value begins.
    WriteKeyAfter(leafBuf_, sizeof(leafBuf_), pos, key, c,
                  [&](const uint8_t*, size_t n) { pos = n; });
    byteArrayWriter_.Setup(leafBuf_, pos);
    value.ToDoubleRLP(byteArrayWriter_, prefixBuf_);
    // An encoding shorter than a hash stands for itself in its parent.
    if (total < 32) {
      std::memcpy(hashBuf_, leafBuf_, total);
      return;
    }
    sha_.Reset();
    sha_.Write({leafBuf_, total});
    finishHash();
    return;
  }
  // Too long for leafBuf_, so the leaf is fed to the hash in pieces. This route has no test for a
  // short encoding and relies on leafBuf_ holding at least 31 bytes.
  uint8_t buf[72];
  std::memcpy(buf, leafBuf_, pt);
  sha_.Reset();
  WriteKeyAfter(buf, sizeof(buf), pt, key, c,
                [&](const uint8_t* p, size_t n) { sha_.Write({p, n}); });
  value.ToDoubleRLP(shaW_, prefixBuf_);
  finishHash();
}

void HashBuilder::leafHashWithKeyVal(std::span<const uint8_t> key,
                                     const rlphacks::RlpSerializable& value) {
  completeLeafHash(key, value);
  pushEntry(hashBuf_);
}

// length counts nibbles from the end of keyHex, terminator included; the digits before them belong
// to the nodes above.
Error HashBuilder::leafHash(int length, std::span<const uint8_t> keyHex,
                            const rlphacks::RlpSerializable& value) {
  if (trace) std::printf("LEAFHASH %d\n", length);
  if (length < 0 || static_cast<size_t>(length) > keyHex.size()) return Errorf("length {}", length);
  leafHashWithKeyVal(keyHex.last(static_cast<size_t>(length)), value);
  nodeStack.emplace_back();
  return Error();
}

Error HashBuilder::leaf(int length, std::span<const uint8_t> keyHex,
                        const rlphacks::RlpSerializable& value) {
  if (trace) std::printf("LEAF %d\n", length);
  if (length < 0 || static_cast<size_t>(length) > keyHex.size()) return Errorf("length {}", length);
  auto key = keyHex.last(static_cast<size_t>(length));
  // The node keeps the raw bytes, while the hash is taken over the value's RLP form.
  auto raw = value.RawBytes();
  auto s = MakeNode<shortNode>(std::vector<uint8_t>(key.begin(), key.end()),
                               MakeNode<valueNode>(std::vector<uint8_t>(raw.begin(), raw.end())));
  leafHashWithKeyVal(key, value);
  auto* sn = static_cast<shortNode*>(s.get());
  const uint8_t* top = entry(0);
  if (top[0] == 0xA0) {
    std::memcpy(sn->ref.data.data(), top + 1, common::kHashLength);
    sn->ref.len = common::kHashLength;
  } else {
    // An embedded encoding has at most 31 bytes, so copying 32 covers it; len below records the
    // true size.
    std::memcpy(sn->ref.data.data(), top, common::kHashLength);
    sn->ref.len = static_cast<uint8_t>(top[0] - 0xC0 + 1);
  }
  nodeStack.push_back(std::move(s));
  traceDepth();
  return Error();
}

// Loads acc_, which is reused from account to account, so each field the encoding reads must be
// set on every call. It reads the stack entries but leaves them there and returns how many the
// caller has to pop.
size_t HashBuilder::fillAccount(uint64_t storageSize, const BigInt& balance, uint64_t nonce,
                                uint64_t incarnation, uint32_t fieldSet) {
  acc_.Nonce = nonce;
  acc_.Balance = balance;
  acc_.Initialised = true;
  acc_.StorageSize = storageSize;
  // A producer that marks the size carries it also when it is 0; the hashing
  // encoding then has the size item, as the trie's account node does.
  acc_.HasStorageSize = (fieldSet & AccountFieldSSizeOnly) != 0 || storageSize > 0;
  acc_.Incarnation = incarnation;
  size_t popped = 0;
  if (fieldSet & AccountFieldRootOnly) {
    acc_.Root = entryHash(entry(0));
    ++popped;
  } else {
    acc_.Root = EmptyRoot;
  }
  if (fieldSet & AccountFieldCodeHashOnly) {
    // The storage root lies above the code hash. With both present the code hash is entry(1);
    // without a root, popped is still 0 and it is entry(0).
    acc_.CodeHash = entryHash(entry(popped));
    ++popped;
  } else {
    acc_.CodeHash = EmptyCodeHash;
  }
  return popped;
}

// Needs acc_ filled by fillAccount. It swaps the popped entries for the leaf's own and pushes a
// null node, which accountLeaf then fills in.
Error HashBuilder::accountLeafHashWithKey(std::span<const uint8_t> key, size_t popped) {
  const size_t n = acc_.EncodingLengthForHashing();
  const Compact c = CompactOf(key);
  // The value item: the encoding as an RLP string (never a bare byte).
  const size_t payload = rlphacks::ByteArrayPrefixLen(n) + n + c.rlpLen();
  const size_t pt = rlphacks::GenerateStructLen(leafBuf_, payload);
  if (payload + pt <= sizeof(leafBuf_)) {
    // The usual account: encoded in place behind its key, hashed in one write.
    size_t pos = pt;
    WriteKeyAfter(leafBuf_, sizeof(leafBuf_), pos, key, c,
                  [&](const uint8_t*, size_t end) { pos = end; });
    pos = rlphacks::generateByteArrayLen(leafBuf_, pos, n);
    acc_.EncodeForHashing({leafBuf_ + pos, n});
    // There is no test for a short encoding: a storage root and a code hash of 32 bytes each take
    // an account well past it.
    sha_.Reset();
    sha_.Write({leafBuf_, pos + n});
    finishHash();
    popEntries(popped);
    pushEntry(hashBuf_);
    nodeStack.emplace_back();
    return Error();
  }
  uint8_t* out = valBuf_;
  if (n > sizeof(valBuf_)) {
    // Only a balance far above any real one gets here.
    if (bigValBuf_.size() < n) bigValBuf_.resize(n);
    out = bigValBuf_.data();
  }
  acc_.EncodeForHashing({out, n});
  // The encoding sits outside leafBuf_ because completeLeafHash writes the prefix and key there.
  completeLeafHash(key, rlphacks::RlpEncodedBytes({out, n}));
  popEntries(popped);
  pushEntry(hashBuf_);
  nodeStack.emplace_back();
  return Error();
}

Error HashBuilder::accountLeafHash(int length, std::span<const uint8_t> keyHex,
                                   uint64_t storageSize, const BigInt& balance, uint64_t nonce,
                                   uint64_t incarnation, uint32_t fieldSet) {
  if (trace) std::printf("ACCOUNTLEAFHASH %d (%s)\n", length, Binary(fieldSet).c_str());
  if (length < 0 || static_cast<size_t>(length) > keyHex.size()) return Errorf("length {}", length);
  // Must come before fillAccount, which reads the entries.
  if (Error err = needEntries("accountLeafHash", ConsumedBy(fieldSet)); err) return err;
  size_t popped = fillAccount(storageSize, balance, nonce, incarnation, fieldSet);
  return accountLeafHashWithKey(keyHex.last(static_cast<size_t>(length)), popped);
}

Error HashBuilder::accountLeaf(int length, std::span<const uint8_t> keyHex, uint64_t storageSize,
                               const BigInt& balance, uint64_t nonce, uint64_t incarnation,
                               uint32_t fieldSet) {
  if (trace) std::printf("ACCOUNTLEAF %d (%s)\n", length, Binary(fieldSet).c_str());
  if (length < 0 || static_cast<size_t>(length) > keyHex.size()) return Errorf("length {}", length);
  if (Error err = needEntries("accountLeaf", ConsumedBy(fieldSet)); err) return err;
  const size_t popped = fillAccount(storageSize, balance, nonce, incarnation, fieldSet);
  // Wraps around on an empty stack, but is then not used: it serves as an index only when a field
  // bit is set, and needEntries has proved an entry for it.
  const size_t top = nodeStack.size() - 1;
  // Checked before anything moves, so that an error leaves the stacks whole.
  const size_t codeAt = top - ((fieldSet & AccountFieldRootOnly) ? 1 : 0);
  const bool hasCodeHash = (fieldSet & AccountFieldCodeHashOnly) && acc_.CodeHash != EmptyCodeHash;
  if (hasCodeHash) {
    node* n = nodeStack[codeAt].get();
    if (n != nullptr && n->kind() != Kind::Code) {
      // The entry by its kind and hash: a rendering of a damaged witness's
      // subtree grows faster than the witness.
      return Errorf("unexpected node type on the node stack, wanted codeNode, got {} {:x}",
                    KindName(n), entryHash(entry(top - codeAt)));
    }
  }
  NodePtr storage;
  // For an empty root storage stays null, with no hash node in its place. A null node under any
  // other root means that only its hash is known.
  if ((fieldSet & AccountFieldRootOnly) && acc_.Root != EmptyRoot) {
    storage = std::move(nodeStack[top]);
    if (!storage) storage = MakeNode<hashNode>(acc_.Root);
  }
  std::unique_ptr<codeNode> code;
  if (hasCodeHash && nodeStack[codeAt]) {
    // Ownership passes from the general pointer to the typed one; the kind check above makes the
    // cast valid.
    code.reset(static_cast<codeNode*>(nodeStack[codeAt].release()));
  }
  // The hashing below still reads acc_, so it must keep its contents here.
  auto an = MakeNode<accountNode>(acc_);
  auto* a = static_cast<accountNode*>(an.get());
  a->storage = std::move(storage);
  // Root came finished from the stack, so DeepHash can return it without hashing the storage.
  a->rootCorrect = true;
  // The size is read before the move on the next line empties code.
  a->codeSize = code ? static_cast<int64_t>(code->code.size()) : codeSizeUncached;
  a->code = std::move(code);
  auto key = keyHex.last(static_cast<size_t>(length));
  auto s = MakeNode<shortNode>(std::vector<uint8_t>(key.begin(), key.end()), std::move(an));
  if (Error err = accountLeafHashWithKey(key, popped); err) return err;
  auto* sn = static_cast<shortNode*>(s.get());
  std::memcpy(sn->ref.data.data(), entry(0) + 1, common::kHashLength);
  sn->ref.len = common::kHashLength;
  // Replaces the null node that accountLeafHashWithKey pushed.
  nodeStack.back() = std::move(s);
  traceDepth();
  return Error();
}

// Turns the top entry from the child's reference into the extension's. The full stride is written
// as the child, so the child must be a hash entry. With a key of two nibbles the payload is 3 + 33
// = 36 bytes; even the shortest one exceeds 31, so the result is a hash in every case.
void HashBuilder::extensionHashEntry(std::span<const uint8_t> key) {
  const Compact c = CompactOf(key);
  uint8_t buf[72];
  const size_t pt = rlphacks::GenerateStructLen(buf, c.rlpLen() + hashStackStride);
  sha_.Reset();
  WriteKeyAfter(buf, sizeof(buf), pt, key, c,
                [&](const uint8_t* p, size_t n) { sha_.Write({p, n}); });
  uint8_t* top = entry(0);
  sha_.Write({top, hashStackStride});
  top[0] = 0xA0;
  sha_.Read({top + 1, common::kHashLength});
}

// Changes the hash entry only; the node slot keeps its null, which still says that just the
// reference is known.
Error HashBuilder::extensionHash(std::span<const uint8_t> key) {
  if (trace) std::printf("EXTENSIONHASH %s\n", common::Bytes2Hex(key).c_str());
  if (Error err = needEntries("extensionHash", 1); err) return err;
  extensionHashEntry(key);
  if (As<fullNode>(nodeStack.back().get()) != nullptr) {
    return common::errors::New("extensionHash cannot be emitted when a node is on top of the stack");
  }
  return Error();
}

Error HashBuilder::extension(std::span<const uint8_t> key) {
  if (trace) std::printf("EXTENSION %s\n", common::Bytes2Hex(key).c_str());
  if (Error err = needEntries("extension", 1); err) return err;
  NodePtr& top = nodeStack.back();
  if (top && top->kind() != Kind::Full) {
    return Errorf("wrong Val type for an extension: {}", KindName(top.get()));
  }
  NodePtr child = std::move(top);
  // Must run before extensionHashEntry, which overwrites the child's hash in entry(0).
  if (!child) child = MakeNode<hashNode>(entryHash(entry(0)));
  auto s = MakeNode<shortNode>(std::vector<uint8_t>(key.begin(), key.end()), std::move(child));
  extensionHashEntry(key);
  auto* sn = static_cast<shortNode*>(s.get());
  std::memcpy(sn->ref.data.data(), entry(0) + 1, common::kHashLength);
  sn->ref.len = common::kHashLength;
  top = std::move(s);
  traceDepth();
  return Error();
}

Error HashBuilder::branchHashEntries(uint16_t set, size_t digits) {
  if (hashStack.size() < hashStackStride * digits) {
    return Errorf("len(hb.hashStack) {} < hashStackStride*digits {}", hashStack.size(),
                  hashStackStride * digits);
  }
  // Children were pushed in ascending digit order, so the lowest of the group belongs to the
  // lowest set bit. child moves on only at set digits.
  const uint8_t* child = hashStack.data() + hashStack.size() - hashStackStride * digits;
  // The payload first, 4 bytes left in front of it for the list prefix.
  size_t pos = 4;
  for (int d = 0; d < 16; ++d) {
    if ((set & (1u << d)) == 0) {
      // An absent child is the empty string, one byte.
      branchBuf_[pos++] = 0x80;
      continue;
    }
    // A hash takes the full stride; an embedded node takes only its own length, without the
    // leftover bytes behind it.
    size_t n = child[0] == 0xA0 ? hashStackStride : static_cast<size_t>(child[0] - 0xC0 + 1);
    std::memcpy(branchBuf_ + pos, child, n);
    pos += n;
    child += hashStackStride;
  }
  // The seventeenth item of a branch is its value, which stays empty here.
  branchBuf_[pos++] = 0x80;
  uint8_t prefix[4];
  const size_t pt = rlphacks::GenerateStructLen(prefix, pos - 4);
  // The prefix is set flush against the payload. Set 1100 with two hashed children has 14 + 66 + 1
  // = 81 bytes of payload, so the prefix is f8 51 and the list starts at offset 2. A full branch
  // has 529 bytes and needs three prefix bytes.
  std::memcpy(branchBuf_ + 4 - pt, prefix, pt);
  sha_.Reset();
  sha_.Write({branchBuf_ + 4 - pt, pos - 4 + pt});
  hashStack.resize(hashStack.size() - hashStackStride * digits);
  finishHash();
  pushEntry(hashBuf_);
  return Error();
}

Error HashBuilder::branchHash(uint16_t set) {
  if (trace) std::printf("BRANCHHASH (%s)\n", Binary(set).c_str());
  const size_t digits = static_cast<size_t>(__builtin_popcount(set));
  if (Error err = branchHashEntries(set, digits); err) return err;
  // The children's nodes are dropped only after their entries were hashed, and one null takes
  // their place.
  nodeStack.resize(nodeStack.size() - digits);
  nodeStack.emplace_back();
  if (trace) std::printf("Setting hb.nodeStack[%zu] to nil\n", nodeStack.size() - 1);
  return Error();
}

Error HashBuilder::branch(uint16_t set) {
  if (trace) std::printf("BRANCH (%s)\n", Binary(set).c_str());
  const size_t digits = static_cast<size_t>(__builtin_popcount(set));
  // Both stacks are checked before any child is moved out, so these errors leave them whole.
  if (nodeStack.size() < digits) {
    return Errorf("len(hb.nodeStask) {} < digits {}", nodeStack.size(), digits);
  }
  if (entries() < digits) {
    return Errorf("len(hb.hashStack) {} < hashStackStride*digits {}", hashStack.size(),
                  hashStackStride * digits);
  }
  auto f = MakeNode<fullNode>();
  auto* fn = static_cast<fullNode*>(f.get());
  size_t i = nodeStack.size() - digits;
  // e and i both start at the lowest child and advance together, keeping each node beside its
  // reference.
  const uint8_t* e = hashStack.data() + hashStack.size() - hashStackStride * digits;
  for (int d = 0; d < 16; ++d) {
    if ((set & (1u << d)) == 0) continue;
    NodePtr c = std::move(nodeStack[i++]);
    if (!c) {
      common::Hash h;
      std::memcpy(h.data(), e + 1, common::kHashLength);
      c = MakeNode<hashNode>(h);
    }
    fn->Children[d] = std::move(c);
    e += hashStackStride;
  }
  // Comes after the loop because it pops the child entries that e reads. Afterwards entry(0) is
  // the branch's own hash.
  if (Error err = branchHashEntries(set, digits); err) return err;
  nodeStack.resize(nodeStack.size() - digits);
  std::memcpy(fn->ref.data.data(), entry(0) + 1, common::kHashLength);
  fn->ref.len = common::kHashLength;
  nodeStack.push_back(std::move(f));
  traceDepth();
  return Error();
}

// Puts a sub-trie known only by its hash on the stacks, to be used like any finished child.
Error HashBuilder::hash(const common::Hash& h) {
  if (trace) std::printf("HASH\n");
  pushHash(h.data());
  nodeStack.emplace_back();
  traceDepth();
  return Error();
}

// The pushed entry is the Keccak hash of the code, which an account leaf with the code hash bit
// takes up; accountLeaf also moves the node into the account.
Error HashBuilder::code(std::span<const uint8_t> c) {
  if (trace) std::printf("CODE\n");
  nodeStack.push_back(MakeNode<codeNode>(std::vector<uint8_t>(c.begin(), c.end())));
  sha_.Reset();
  sha_.Write(c);
  finishHash();
  pushEntry(hashBuf_);
  return Error();
}

// Stands for storage without slots: an account leaf that consumes it gets EmptyRoot, and
// accountLeaf gives it no storage node.
Error HashBuilder::emptyRoot() {
  if (trace) std::printf("EMPTYROOT\n");
  nodeStack.emplace_back();
  pushHash(EmptyRoot.data());
  return Error();
}

// Reads the bottom entry, which is the root once all others are consumed. The stack must not be
// empty; RootHash checks that first. A root short enough to be embedded is hashed by entryHash.
common::Hash HashBuilder::rootHash() const { return entryHash(hashStack.data()); }

std::pair<common::Hash, Error> HashBuilder::RootHash() const {
  if (!hasRoot()) return {common::Hash(), common::errors::New("no root in the tree")};
  return {rootHash(), Error()};
}

std::pair<NodePtr, Error> HashBuilder::root() {
  if (nodeStack.empty()) return {nullptr, common::errors::New("root: 0 entries on the stack, 1 needed")};
  if (trace) std::printf("len(hb.nodeStack)=%zu\n", nodeStack.size());
  // The node moves to the caller, so a second call yields null. The hash entry stays, and rootHash
  // still works. The node is also null when the last operation kept only a reference.
  return {std::move(nodeStack.back()), Error()};
}

}  // namespace state::trie
