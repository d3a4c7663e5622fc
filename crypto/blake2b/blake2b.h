// BLAKE2b (RFC 7693): the compression function F with the number of rounds
// as a parameter, and the message digest built on it with 1- to 64-byte
// outputs, optionally keyed.
//
// F runs in one of four implementations that compute the same function:
// portable code, SSE4.1, AVX and AVX2. Init picks the best one the processor
// offers, once, and registers the BLAKE2b-256, -384 and -512 digests in the
// registry of crypto/hashes.
//
// Thread-safety: f and hashBlocks touch only the memory passed to them and
// may run on any number of threads once Init has run. A digest belongs to one
// thread at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "common/errors/error.h"
#include "crypto/hashes/hashes.h"

namespace state::crypto::blake2b {

using common::errors::Error;
using common::errors::FixedError;

inline constexpr size_t BlockSize = 128;  // bytes per message block
inline constexpr size_t Size = 64;        // BLAKE2b-512 digest length
inline constexpr size_t Size384 = 48;
inline constexpr size_t Size256 = 32;
inline constexpr size_t marshaledSize = 213;

inline constexpr FixedError ErrInvalidKeySize{"blake2b: invalid key size"};
inline constexpr FixedError ErrInvalidHashSize{"blake2b: invalid hash size"};
inline constexpr FixedError ErrCannotMarshalMACs{"crypto/blake2b: cannot marshal MACs"};
inline constexpr FixedError ErrInvalidStateIdentifier{
    "crypto/blake2b: invalid hash state identifier"};
inline constexpr FixedError ErrInvalidStateSize{"crypto/blake2b: invalid hash state size"};
// A serialised state whose size byte is outside 1 to 64 or whose offset byte
// is above 128: restoring it would let later writes and sums run off the block.
inline constexpr FixedError ErrInvalidStateFields{"crypto/blake2b: invalid hash state fields"};

// The initialisation words (those of SHA-512).
inline constexpr std::array<uint64_t, 8> iv = {
    0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b, 0xa54ff53a5f1d36f1,
    0x510e527fade682d1, 0x9b05688c2b3e6c1f, 0x1f83d9abfb41bd6b, 0x5be0cd19137e2179,
};

namespace detail {
// The message schedule SIGMA, one row per round (mod 10).
inline constexpr uint8_t kSigma[10][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
    {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4},
    {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
    {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13},
    {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
    {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11},
    {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
    {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5},
    {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0},
};
}  // namespace detail

// SIGMA regrouped in the order the eight G steps of a round consume it: the
// first message index of the four column steps, their second indexes, then
// the same for the four diagonal steps. A vector implementation loads entries
// 0-3, 4-7, 8-11 and 12-15 as four lanes each.
inline constexpr std::array<std::array<uint8_t, 16>, 10> precomputed = [] {
  constexpr int order[16] = {0, 2, 4, 6, 1, 3, 5, 7, 8, 10, 12, 14, 9, 11, 13, 15};
  std::array<std::array<uint8_t, 16>, 10> t{};
  for (int r = 0; r < 10; ++r) {
    for (int k = 0; k < 16; ++k) t[r][k] = detail::kSigma[r][order[k]];
  }
  return t;
}();

// Chooses the implementation of f from the processor's features and
// registers the three digests. Called at start-up (idempotent); before it,
// f runs the portable code.
void Init();

// The compression function: h (updated in place), message m, counter words
// c0 and c1, final-block word flag (all ones for the last block, else 0) and
// any number of rounds (12 for BLAKE2b itself; round i uses schedule row
// i mod 10).
void f(std::array<uint64_t, 8>& h, const std::array<uint64_t, 16>& m, uint64_t c0, uint64_t c1,
       uint64_t flag, uint64_t rounds);

// Compresses each 128-byte block of blocks in order (read as sixteen
// little-endian words) with 12 rounds, adding 128 to the counter c (low word
// first) before each. REQUIRES: blocks.size() is a multiple of 128.
void hashBlocks(std::array<uint64_t, 8>& h, std::array<uint64_t, 2>& c, uint64_t flag,
                std::span<const uint8_t> blocks);

// One BLAKE2b computation.
//
// Serialised state (MarshalBinary), 213 bytes; words big-endian:
//   magic:  "b2b"
//   h:      8 x uint64
//   c:      2 x uint64, low word first
//   size:   uint8 (1 to 64)
//   block:  128 bytes
//   offset: uint8 (0 to 128)
// The key is not part of it, so keyed digests refuse to marshal.
class digest final : public hashes::Hash {
 public:
  // Compresses whole blocks straight from p; a full last block stays
  // buffered so that Sum can mark it final. Returns p.size().
  size_t Write(std::span<const uint8_t> p) override;
  std::vector<uint8_t> Sum(std::vector<uint8_t> b) const override;
  // Back to the state after construction, keeping the size and the key.
  void Reset() override;
  size_t Size() const override { return size_; }
  size_t BlockSize() const override { return blake2b::BlockSize; }

  // ErrCannotMarshalMACs for a keyed digest.
  std::pair<std::vector<uint8_t>, Error> MarshalBinary() const;
  // Restores everything but the key. A rejected input changes nothing.
  Error UnmarshalBinary(std::span<const uint8_t> b);

 private:
  friend std::pair<std::unique_ptr<digest>, Error> newDigest(int hashSize,
                                                             std::span<const uint8_t> key);
  digest() = default;

  std::array<uint64_t, 8> h_{};
  std::array<uint64_t, 2> c_{};
  size_t size_ = 0;
  uint8_t block_[blake2b::BlockSize] = {};
  size_t offset_ = 0;  // valid bytes in block_, 0 to 128
  uint8_t key_[blake2b::BlockSize] = {};
  size_t keyLen_ = 0;
};

// A digest of hashSize bytes (1 to 64, else ErrInvalidHashSize), keyed when
// key is not empty (at most 64 bytes, else ErrInvalidKeySize).
std::pair<std::unique_ptr<digest>, Error> newDigest(int hashSize, std::span<const uint8_t> key);

}  // namespace state::crypto::blake2b
