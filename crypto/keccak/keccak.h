// Keccak sponge: Keccak-f[1600] with the original Keccak padding (domain byte
// 0x01), which Ethereum uses for Keccak-256 and Keccak-512. The SHA-3 standard
// differs only in the domain byte (0x06), so the same sponge checks against
// SHA3 implementations when built with that byte.
//
// This library depends on nothing else in the project: common (address
// checksums) and crypto both build on it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace state::crypto::keccak {

// Applies the 24-round permutation to the state in place.
void KeccakF1600(uint64_t state[25]);

// Permutations applied since the process started, on every thread (each
// thread counts its own without contention; the sum is read here).
// Thread-safe.
uint64_t Permutations();

// The permutations the calling thread has run since it started; a
// measurement of how much a piece of work hashes (difference two readings).
uint64_t PermutationsOnThisThread();

// A hashing state with incremental absorption and unlimited squeezing.
// Operation order mirrors the hashers used across the system.
class KeccakState {
 public:
  virtual ~KeccakState() = default;
  // Bytes absorbed per permutation (the rate).
  virtual size_t BlockSize() const = 0;
  // Squeezes out.size() bytes. The first Read finishes absorption; later
  // Reads continue the output stream across permutations. REQUIRES: no Write
  // after the first Read until Reset.
  virtual void Read(std::span<uint8_t> out) = 0;
  virtual void Reset() = 0;
  // Digest length in bytes.
  virtual size_t Size() const = 0;
  // Appends the digest of everything written so far to b, leaving the state
  // unchanged so that writing may go on.
  virtual std::vector<uint8_t> Sum(std::vector<uint8_t> b) const = 0;
  virtual void Write(std::span<const uint8_t> data) = 0;
};

class Sponge final : public KeccakState {
 public:
  // REQUIRES: rate is a multiple of 8 below 200; output <= 200.
  Sponge(size_t rate, size_t output, uint8_t domain);

  size_t BlockSize() const override { return rate_; }
  void Read(std::span<uint8_t> out) override;
  void Reset() override;
  size_t Size() const override { return output_; }
  std::vector<uint8_t> Sum(std::vector<uint8_t> b) const override;
  void Write(std::span<const uint8_t> data) override;
  void Write(std::string_view s) {
    Write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
  }
  // Writes the digest (Size() bytes) into out without changing the state.
  void SumInto(std::span<uint8_t> out) const;

 private:
  void Finish();

  uint64_t a_[25];  // the permutation's 5x5 lanes, named A as in the algorithm's text
  size_t rate_;
  size_t output_;
  size_t pos_ = 0;  // bytes absorbed into, or squeezed out of, the current block
  uint8_t domain_;
  bool squeezing_ = false;
};

inline constexpr size_t kKeccak256Rate = 136;
inline constexpr size_t kKeccak512Rate = 72;

// A fresh Keccak-256 (rate 136, 32-byte digest) or Keccak-512 state.
inline Sponge NewKeccak256() { return Sponge(kKeccak256Rate, 32, 0x01); }
inline Sponge NewKeccak512() { return Sponge(kKeccak512Rate, 64, 0x01); }

using Digest256 = std::array<uint8_t, 32>;
using Digest512 = std::array<uint8_t, 64>;

namespace detail {
// Any contiguous range of single bytes (byte vectors and arrays, spans,
// strings, fixed-width hash types with data()/size()).
template <class T>
  requires requires(const T& t) {
    std::data(t);
    std::size(t);
  } && (sizeof(*std::data(std::declval<const T&>())) == 1)
std::span<const uint8_t> AsBytes(const T& t) {
  return {reinterpret_cast<const uint8_t*>(std::data(t)), std::size(t)};
}
// A string literal without its terminating NUL.
template <size_t N>
std::span<const uint8_t> AsBytes(const char (&s)[N]) {
  return {reinterpret_cast<const uint8_t*>(s), N - 1};
}
}  // namespace detail

// The digest of the concatenation of the pieces (none: the empty input).
template <class... Pieces>
Digest256 Keccak256(const Pieces&... pieces) {
  Sponge s = NewKeccak256();
  (s.Write(detail::AsBytes(pieces)), ...);
  Digest256 d;
  s.SumInto(d);
  return d;
}

template <class... Pieces>
Digest512 Keccak512(const Pieces&... pieces) {
  Sponge s = NewKeccak512();
  (s.Write(detail::AsBytes(pieces)), ...);
  Digest512 d;
  s.SumInto(d);
  return d;
}

}  // namespace state::crypto::keccak
