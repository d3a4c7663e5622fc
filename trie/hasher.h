// The node hasher: RLP encodings and references of trie nodes.
//
// A node is named by its parent through its reference: its own RLP encoding
// when that is shorter than 32 bytes (embedded), else the Keccak-256 of the
// encoding. A root is always hashed (force). One recursive pass encodes a
// sub-trie inside one working buffer: every list leaves 4 bytes free in front
// of its payload for its prefix, and a child is assembled one byte right of
// where its item goes, so a finished child moves at most one byte. Computed
// references are cached in the branch and short nodes, so a later pass
// encodes only the nodes whose cache a change has cleared.
//
// Value nodes are written as RLP(RLP(v)) (the state trie's leaves), or as
// RLP(v) with valueNodesRlpEncoded, the leaf form of a generic trie whose
// values already are encodings.
//
// The buffer starts at 1 MiB and grows for larger encodings (a big value);
// everything inside the hasher addresses it by offsets, so a growth in the
// middle of a pass moves nothing that is still in use. Lengths of 2^24 bytes
// or more have no RLP prefix in this form and are fatal.
//
// Hashers are pooled: take one with newHasher, give it back with
// returnHasherToPool (or let its HasherPtr go out of scope). A hasher is used
// by one thread at a time; the pool is shared by all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "common/errors/error.h"
#include "common/types.h"
#include "crypto/keccak/keccak.h"
#include "trie/node.h"
#include "trie/utils.h"

namespace state::trie {

class hasher;

// Gives a hasher back to the pool when its owner lets go of it.
struct hasherReturner {
  void operator()(hasher* h) const;
};
using HasherPtr = std::unique_ptr<hasher, hasherReturner>;

inline constexpr common::errors::FixedError ErrHashChildrenOfHashNode{
    "hasher#hashChildren: met unexpected hash node"};

class hasher {
 public:
  static constexpr size_t kBufferSize = size_t{1} << 20;
  // Room reserved in front of every list payload for its prefix.
  static constexpr size_t rlpPrefixLength = 4;

  crypto::keccak::Sponge sha = crypto::keccak::NewKeccak256();
  bool valueNodesRlpEncoded = false;
  std::vector<uint8_t> buffers;
  uint8_t prefixBuf[8] = {};
  ByteArrayWriter bw;
  // Called for every node this hasher encodes and hashes to 32 bytes (not for
  // hash nodes, nor for nodes that answer from their cache). Cleared when the
  // hasher goes back to the pool.
  std::function<void(const Hash&, node*)> callback;

  hasher() : buffers(kBufferSize) {}
  hasher(const hasher&) = delete;
  hasher& operator=(const hasher&) = delete;

  // hashInternal at buffer offset 0.
  std::pair<size_t, Error> hash(node* n, bool force, std::span<uint8_t> storeTo);
  // Writes n's reference into storeTo (at least 32 bytes) and returns its
  // length: a hashNode's bytes; a cached reference as it stands, except that
  // under force an embedded one gives the Keccak-256 of its bytes (the node
  // keeps its cache); else the reference of n's encoding, cached in n. A
  // codeNode (no encoding of its own) is 32 zero bytes. bufOffset: where in
  // buffers the encoding may be assembled.
  std::pair<size_t, Error> hashInternal(node* n, bool force, std::span<uint8_t> storeTo,
                                        size_t bufOffset);
  // n's own RLP encoding, its children by reference, as a view into buffers
  // valid until this hasher's next use; empty for a codeNode. A hashNode has
  // none: ErrHashChildrenOfHashNode.
  std::pair<std::span<const uint8_t>, Error> hashChildren(node* n, size_t bufOffset);
  // The reference of an encoding: 32 zero bytes for an absent encoding (null
  // data), the encoding itself when shorter than 32 bytes and not forced,
  // else its Keccak-256. storeTo may overlap the encoding.
  size_t nodeRef(std::span<const uint8_t> encoding, bool force, uint8_t* storeTo);

  // The steps of one list, on the area that starts at bufOffset (positions
  // are relative to it). Each returns the number of bytes it wrote at pos.
  // One child item: 0x80 for none, 0xA0 and 32 bytes for a hashed child, an
  // embedded child's encoding as it stands.
  size_t hashChild(node* child, size_t bufOffset, size_t pos);
  size_t valueNodeToBuffer(std::span<const uint8_t> value, size_t bufOffset, size_t pos);
  // RLP(hashing encoding of the account); the storage root as stored.
  size_t accountNodeToBuffer(const accountNode& a, size_t bufOffset, size_t pos);
  // Closes the list whose payload occupies the area from index 4 up to pos;
  // returns the encoding's start (absolute) and length.
  std::pair<size_t, size_t> writeRlpPrefix(size_t bufOffset, size_t pos);

 private:
  // Writes n's reference at buffers[off] (n's area starts there too) and
  // returns its length.
  size_t refAt(node* n, bool force, size_t off);
  // n's encoding in its area at off: (absolute start, length), or start
  // SIZE_MAX for a node kind without an encoding.
  std::pair<size_t, size_t> encodeAt(node* n, size_t off);
  // Grows buffers to hold at least end bytes.
  void ensure(size_t end) {
    if (end > buffers.size()) grow(end);
  }
  void grow(size_t end);
};

// A hasher from the pool, or a new one when the pool is empty; never waits.
HasherPtr newHasher(bool valueNodesRlpEncoded);
// Clears h's callback and puts it into the pool without waiting; when the
// pool already holds 128 hashers, prints "Allowing hasher to be garbage
// collected, pool is full\n" on standard output and frees h.
void returnHasherToPool(HasherPtr h);

// Makes the process-wide pool (empty); it is also made on first use.
void initHasherPool();

// The number of idle hashers the pool holds (exact while no other thread uses
// it); for tests.
size_t hasherPoolIdle();

}  // namespace state::trie
