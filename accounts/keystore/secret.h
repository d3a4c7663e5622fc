// Holders of key material that overwrite it with zeros when they are done:
// derived keys, decrypted scalars and seeds.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <utility>
#include <vector>

#include "crypto/keccak/keccak.h"
#include "crypto/signature.h"

namespace state::accounts::keystore {

// A byte buffer of fixed length whose bytes are zeroed when it dies or is
// assigned over. Moves hand the buffer on without a copy. Not copyable, so
// no unwiped duplicate can be made by accident.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(size_t n) : b_(n) {}
  // Takes over b's buffer (no copy is made).
  explicit SecretBytes(std::vector<uint8_t>&& b) : b_(std::move(b)) {}
  SecretBytes(SecretBytes&& o) noexcept : b_(std::move(o.b_)) { o.b_.clear(); }
  SecretBytes& operator=(SecretBytes&& o) noexcept {
    if (this != &o) {
      Wipe();
      b_ = std::move(o.b_);
      o.b_.clear();
    }
    return *this;
  }
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  ~SecretBytes() { Wipe(); }

  uint8_t* data() { return b_.data(); }
  const uint8_t* data() const { return b_.data(); }
  size_t size() const { return b_.size(); }
  bool empty() const { return b_.empty(); }
  std::span<uint8_t> span() { return b_; }
  std::span<const uint8_t> span() const { return b_; }
  std::span<const uint8_t> subspan(size_t offset, size_t n) const { return span().subspan(offset, n); }

  // Keeps the first n bytes, zeroing the rest first; the buffer is not moved.
  // REQUIRES: n <= size().
  void Truncate(size_t n) {
    crypto::zeroBytes(std::span<uint8_t>(b_).subspan(n));
    b_.resize(n);
  }

 private:
  void Wipe() { crypto::zeroBytes(b_); }

  std::vector<uint8_t> b_;
};

// Keccak-256 of the pieces with the sponge cleared afterwards: a permutation
// can be run backwards from its state to what it absorbed. The digest is
// squeezed in place, so no copy of the state is left behind.
template <class... Pieces>
crypto::keccak::Digest256 SecretKeccak256(const Pieces&... pieces) {
  crypto::keccak::Sponge s = crypto::keccak::NewKeccak256();
  (s.Write(crypto::keccak::detail::AsBytes(pieces)), ...);
  crypto::keccak::Digest256 d;
  s.Read(d);
  s.Reset();
  return d;
}

}  // namespace state::accounts::keystore
