// The hash builder: a stack machine that takes the structure of a trie in
// post-order (every node after its children) and computes each node's
// reference as it goes, never holding more than the references still waiting
// for their parent.
//
// Stacks: hashStack holds one 33-byte entry per pending node, either 0xA0
// and the Keccak-256 of its encoding, or, for a leaf whose encoding is
// shorter than 32 bytes, that encoding itself (its first byte is 0xC0 + the
// payload length). nodeStack holds, per entry, the node built for it or null
// when only the reference is known. Both always have the same number of
// entries. Branches and extensions are always hashed, even when shorter than
// 32 bytes; the trie's node hasher embeds such branches instead, so the two
// agree only while no branch encodes under 32 bytes, which holds for 32-byte
// hashed keys.
//
// The operations ending in Hash compute only the reference; the others also
// build the node (fullNodes only, never duoNodes) with its reference cached,
// so a rebuilt sub-trie can be hooked into a trie without hashing it again.
// The hash-only operations allocate nothing once the stacks have grown:
// compact keys and prefixes are written from fixed scratch fields, long
// encodings straight into the Keccak state.
//
// A stream that consumes more entries than the stacks hold (a damaged
// witness) gets an error value naming the operation and the stack size;
// errors leave the stacks as they stand. With trace set, every operation is
// printed on standard output.
//
// One thread at a time; reuse after Reset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "common/errors/error.h"
#include "common/math/bigint.h"
#include "common/types.h"
#include "core/types/accounts/account.h"
#include "crypto/keccak/keccak.h"
#include "rlp/io.h"
#include "trie/node.h"
#include "trie/rlphacks/bytes.h"
#include "trie/utils.h"

namespace state::trie {

using common::math::BigInt;

// Field-set bits of an account leaf. The builder reads only bits 4 (the
// storage root is the top entry) and 8 (the code hash is the entry below it,
// or the top one when bit 4 is clear); 16 says the account carries a storage
// size, also when that size is 0.
inline constexpr uint32_t AccountFieldNonceOnly = 0x01;
inline constexpr uint32_t AccountFieldBalanceOnly = 0x02;
inline constexpr uint32_t AccountFieldRootOnly = 0x04;
inline constexpr uint32_t AccountFieldCodeHashOnly = 0x08;
inline constexpr uint32_t AccountFieldSSizeOnly = 0x10;
inline constexpr uint32_t AccountFieldSetNotAccount = 0x00;
inline constexpr uint32_t AccountFieldSetNotContract = 0x03;
inline constexpr uint32_t AccountFieldSetContract = 0x0f;
inline constexpr uint32_t AccountFieldSetContractWithSize = 0x1f;

inline constexpr size_t hashStackStride = common::kHashLength + 1;

// What the structural generator tells its receiver, in post-order. For the
// leaf operations keyHex is the whole key as nibbles and length the number of
// its trailing nibbles that form the leaf's own key.
class structInfoReceiver {
 public:
  virtual Error accountLeaf(int length, std::span<const uint8_t> keyHex, uint64_t storageSize,
                            const BigInt& balance, uint64_t nonce, uint64_t incarnation,
                            uint32_t fieldSet) = 0;
  virtual Error accountLeafHash(int length, std::span<const uint8_t> keyHex, uint64_t storageSize,
                                const BigInt& balance, uint64_t nonce, uint64_t incarnation,
                                uint32_t fieldSet) = 0;
  // set: bit d for a child at digit d.
  virtual Error branch(uint16_t set) = 0;
  virtual Error branchHash(uint16_t set) = 0;
  virtual Error extension(std::span<const uint8_t> key) = 0;
  virtual Error extensionHash(std::span<const uint8_t> key) = 0;
  virtual Error hash(const common::Hash& hash) = 0;
  virtual Error leaf(int length, std::span<const uint8_t> keyHex,
                     const rlphacks::RlpSerializable& value) = 0;
  virtual Error leafHash(int length, std::span<const uint8_t> keyHex,
                         const rlphacks::RlpSerializable& value) = 0;

 protected:
  ~structInfoReceiver() = default;
};

class HashBuilder final : public structInfoReceiver {
 public:
  explicit HashBuilder(bool trace = false) : trace(trace) {}
  HashBuilder(const HashBuilder&) = delete;
  HashBuilder& operator=(const HashBuilder&) = delete;

  // Empties both stacks, keeping their storage.
  void Reset();

  Error accountLeaf(int length, std::span<const uint8_t> keyHex, uint64_t storageSize,
                    const BigInt& balance, uint64_t nonce, uint64_t incarnation,
                    uint32_t fieldSet) override;
  Error accountLeafHash(int length, std::span<const uint8_t> keyHex, uint64_t storageSize,
                        const BigInt& balance, uint64_t nonce, uint64_t incarnation,
                        uint32_t fieldSet) override;
  Error branch(uint16_t set) override;
  Error branchHash(uint16_t set) override;
  Error extension(std::span<const uint8_t> key) override;
  // Fails, after replacing the top entry by the extension's hash, when a
  // fullNode is on top of the node stack.
  Error extensionHash(std::span<const uint8_t> key) override;
  Error hash(const common::Hash& hash) override;
  Error leaf(int length, std::span<const uint8_t> keyHex,
             const rlphacks::RlpSerializable& value) override;
  Error leafHash(int length, std::span<const uint8_t> keyHex,
                 const rlphacks::RlpSerializable& value) override;

  // Pushes a codeNode (a copy of code) and its Keccak-256.
  Error code(std::span<const uint8_t> code);
  // Pushes the reference of the empty trie, no node.
  Error emptyRoot();

  bool hasRoot() const { return !nodeStack.empty(); }
  // The hash of the bottom entry (the root of a finished trie). A root is
  // always hashed: an embedded bottom entry gives the Keccak-256 of its
  // encoding. REQUIRES: hasRoot().
  common::Hash rootHash() const;
  // rootHash, or "no root in the tree" and the zero hash on empty stacks.
  std::pair<common::Hash, Error> RootHash() const;
  // Moves the top node entry out (null when only its reference is known); the
  // entry itself stays, so rootHash still answers. Empty stacks give an error.
  std::pair<NodePtr, Error> root();

  // The stacks; see the file comment. Exposed for the tests and for callers
  // that inspect a finished build.
  std::vector<uint8_t> hashStack;
  std::vector<NodePtr> nodeStack;
  bool trace = false;

 private:
  // Writes into the Keccak state, for the encoders of rlphacks.
  class shaWriter final : public rlp::Writer {
   public:
    explicit shaWriter(crypto::keccak::Sponge& s) : sha_(s) {}
    std::pair<size_t, Error> Write(std::span<const uint8_t> b) override {
      sha_.Write(b);
      return {b.size(), Error()};
    }

   private:
    crypto::keccak::Sponge& sha_;
  };

  // Hash-stack parts of the operations; the node stack is left to the caller.
  void leafHashWithKeyVal(std::span<const uint8_t> key, const rlphacks::RlpSerializable& value);
  Error accountLeafHashWithKey(std::span<const uint8_t> key, size_t popped);
  void extensionHashEntry(std::span<const uint8_t> key);
  Error branchHashEntries(uint16_t set, size_t digits);
  // Fills acc from the arguments and the entries on top; returns the number
  // of entries the field set consumes.
  size_t fillAccount(uint64_t storageSize, const BigInt& balance, uint64_t nonce,
                     uint64_t incarnation, uint32_t fieldSet);
  // Leaves the encoding of a leaf (compact key, value) in hashBuf_: the
  // encoding itself when shorter than 32 bytes, else 0xA0 and its hash.
  void completeLeafHash(std::span<const uint8_t> key, const rlphacks::RlpSerializable& value);
  // An error when fewer than need entries are on the stacks.
  Error needEntries(const char* op, size_t need) const;
  void pushEntry(const uint8_t* entry);
  void pushHash(const uint8_t* digest);
  void popEntries(size_t n);
  size_t entries() const { return hashStack.size() / hashStackStride; }
  uint8_t* entry(size_t fromTop) {
    return hashStack.data() + hashStack.size() - (fromTop + 1) * hashStackStride;
  }
  // The 32 hash bytes an entry stands for (the Keccak-256 of an embedded one).
  common::Hash entryHash(const uint8_t* e) const;
  // Finishes the Keccak state into hashBuf_ as 0xA0 and the digest.
  void finishHash();
  void traceDepth() const;

  core::types::accounts::Account acc_;
  crypto::keccak::Sponge sha_ = crypto::keccak::NewKeccak256();
  shaWriter shaW_{sha_};
  ByteArrayWriter byteArrayWriter_;
  uint8_t hashBuf_[hashStackStride] = {};
  uint8_t prefixBuf_[8] = {};
  // An account's hashing encoding; the rare larger one goes to bigValBuf_.
  uint8_t valBuf_[128] = {};
  std::vector<uint8_t> bigValBuf_;
  // A leaf encoding that fits; longer ones are streamed into the Keccak state.
  uint8_t leafBuf_[256] = {};
  // A branch encoding: prefix, 16 children of at most 33 bytes, value slot.
  uint8_t branchBuf_[4 + 16 * hashStackStride + 1] = {};
};

inline HashBuilder NewHashBuilder(bool trace) { return HashBuilder(trace); }

}  // namespace state::trie
