// Constructors of the composite database keys: chain data keyed by block
// number and hash, contract storage keyed by address hash, incarnation and
// slot-key hash, and change sets keyed by encoded block number.
//
// Block numbers in chain keys are 8 bytes big-endian. Incarnations in keys are
// the 8-byte big-endian form of their bitwise complement, so that among keys
// differing only in the incarnation the newest life sorts first
// (1 -> ff ff ff ff ff ff ff fe, 0 -> eight ff).
//
// Every constructor returns a new byte string that the caller owns. Hash
// arguments are 32-byte views; passing another length is a broken invariant
// and stops the process, except where a function says it takes any length.
// All functions are pure and safe to call from any thread.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace state::common::dbutils {

inline constexpr size_t kHashLength = 32;
inline constexpr size_t kIncarnationLength = 8;
inline constexpr size_t kBlockNumberLength = 8;

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

// A borrowed byte string argument: a span, a byte vector or array, or a fixed
// byte value (Hash, Address: any type with kLength and data()). Valid for the
// call only.
class BytesArg {
 public:
  BytesArg() = default;
  BytesArg(ByteView v) : v_(v) {}      // NOLINT: converts implicitly
  BytesArg(const Bytes& v) : v_(v) {}  // NOLINT
  template <size_t N>
  BytesArg(const std::array<uint8_t, N>& a) : v_(a) {}  // NOLINT
  template <class T>
  requires requires(const T& t) {
    { T::kLength } -> std::convertible_to<size_t>;
    { t.data() } -> std::convertible_to<const uint8_t*>;
  }
  BytesArg(const T& t) : v_(t.data(), T::kLength) {}  // NOLINT

  ByteView view() const { return v_; }

 private:
  ByteView v_;
};

// 8 bytes, big-endian.
Bytes EncodeBlockNumber(uint64_t number);
// Writes the inverted incarnation (8 bytes) into out. REQUIRES: out.size() >= 8.
void PutInvertedIncarnation(std::span<uint8_t> out, uint64_t incarnation);
// Reads an inverted incarnation back. REQUIRES: in.size() >= 8.
uint64_t ReadInvertedIncarnation(ByteView in);

// 40 bytes: EncodeBlockNumber(number) followed by hash.
Bytes HeaderKey(uint64_t number, BytesArg hash);
// 41 bytes: HeaderKey(number, hash) followed by "t".
Bytes HeaderTDKey(uint64_t number, BytesArg hash);
// 9 bytes: the big-endian number followed by "n".
Bytes HeaderHashKey(uint64_t number);
// 40 bytes, laid out as HeaderKey.
Bytes BlockBodyKey(uint64_t number, BytesArg hash);
Bytes BlockReceiptsKey(uint64_t number, BytesArg hash);
// True when key is 9 bytes ending in "n".
bool IsHeaderHashKey(BytesArg key);
// True when key is 40 bytes long.
bool IsHeaderKey(BytesArg key);

// 40 bytes: address hash, then the inverted incarnation.
Bytes GenerateStoragePrefix(BytesArg addr_hash, uint64_t incarnation);
// 72 bytes: GenerateStoragePrefix(addr_hash, incarnation) followed by the slot-key hash.
Bytes GenerateCompositeStorageKey(BytesArg addr_hash, uint64_t incarnation, BytesArg seckey);
// 40 + prefix.size() bytes: the first 32 bytes of addr_hash (any length; zero-
// filled when shorter), the inverted incarnation, then prefix.
Bytes GenerateCompositeStoragePrefix(BytesArg addr_hash, uint64_t incarnation, BytesArg prefix);
// 64 bytes: address hash followed by slot-key hash (state trie and "hST" key).
Bytes GenerateCompositeTrieKey(BytesArg addr_hash, BytesArg seckey);
// (key followed by EncodeTimestamp(number), EncodeTimestamp(number)).
std::pair<Bytes, Bytes> CompositeKeySuffix(BytesArg key, uint64_t number);

// The change-set bucket of a history bucket: "hAT" -> "ACS", "hST" -> "SCS".
// Any other name is a broken invariant: fatal "wrong bucket".
std::string_view ChangeSetByIndexBucket(std::string_view history_bucket);

}  // namespace state::common::dbutils
