// The root of a list: the hexary Merkle-Patricia root of the trie that maps
// RLP(i) to the RLP encoding of item i, for the transactions and receipts
// roots of a header.
//
// The keys are fed to the streaming hash builder in byte order, so no trie
// is built: RLP(1) ... RLP(127) (single bytes 0x01 ... 0x7f) sort before
// RLP(0) = 0x80, which sorts before RLP(128) = 0x81 0x80 and the rest.
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "common/errors/error.h"
#include "common/types.h"

namespace state::core::types {

using common::errors::Error;

// A list whose items have an RLP form: Transactions and Receipts.
template <class L>
concept DerivableList = requires(const L& l, size_t i) {
  { l.Len() } -> std::convertible_to<size_t>;
  { l.GetRlp(i) } -> std::convertible_to<std::vector<uint8_t>>;
};

// Calls visit(i, next) for i from -1 to n - 1 with both indexes moved into
// key order (see adjustIndex): the first call only announces the first key,
// the last has next = -1.
void traverseInLexOrder(int64_t n, const std::function<void(int64_t, int64_t)>& visit);
// The position map of traverseInLexOrder: i + 1 below 127 while items
// remain, 0 after the last single-byte key, i itself from 128 on (and -1).
int64_t adjustIndex(int64_t i, int64_t n);

// Every node the list root builds is reduced to its hash.
inline bool hashOnly(std::span<const uint8_t>) { return true; }

// Bytes of i's minimal big-endian form (1 below 256, 2 below 65536, ...).
unsigned intsize(uint64_t i);

// Writes key bytes as hex nibbles (two per byte, high first) into a buffer.
class hexWriter {
 public:
  explicit hexWriter(std::vector<uint8_t>& out) : out_(&out) {}
  Error WriteByte(uint8_t b) {
    out_->push_back(b >> 4);
    out_->push_back(b & 0x0f);
    return Error();
  }
  // Ends the key with the terminator nibble 16.
  void Commit() { out_->push_back(16); }

 private:
  std::vector<uint8_t>* out_;
};

// Writes RLP(i): 0x80 for 0, the byte itself up to 127, else 0x80 + n and
// the n big-endian bytes.
Error encodeUint(uint64_t i, hexWriter& w);

// The root for n items, item i's RLP coming from getRlp(i, out), which
// replaces out's contents; EmptyRoot for n <= 0.
common::Hash deriveSha(int64_t n, const std::function<void(size_t, std::vector<uint8_t>&)>& getRlp);

template <DerivableList L>
common::Hash DeriveSha(const L& list) {
  return deriveSha(static_cast<int64_t>(list.Len()),
                   [&list](size_t i, std::vector<uint8_t>& out) { out = list.GetRlp(i); });
}

}  // namespace state::core::types
