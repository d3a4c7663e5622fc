// The two ways chain records are measured without keeping their encoding:
// rlpHash streams the RLP encoding of a value into a Keccak-256 sponge, and
// writeCounter counts the bytes of an encoding and drops them.
//
// Both go through the coder's pooled staging buffer, so neither allocates
// once the pool is warm. Thread-safety: any number of threads at once.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <utility>

#include "common/errors/error.h"
#include "common/format.h"
#include "common/types.h"
#include "crypto/keccak/keccak.h"
#include "rlp/rlp.h"

namespace state::core::types {

using common::errors::Error;

// A Writer that absorbs everything into a fresh Keccak-256 sponge. The coder
// hands over its output in pieces (list headers apart from the strings
// between them); they are gathered into whole blocks of the sponge's rate, so
// the sponge always absorbs aligned lanes.
class hashWriter final : public rlp::Writer {
 public:
  std::pair<size_t, Error> Write(std::span<const uint8_t> b) override {
    const size_t total = b.size();
    while (!b.empty()) {
      if (n_ == 0 && b.size() >= kRate) {
        size_t whole = b.size() - b.size() % kRate;
        sponge_.Write(b.first(whole));
        b = b.subspan(whole);
        continue;
      }
      size_t take = std::min(kRate - n_, b.size());
      std::memcpy(block_ + n_, b.data(), take);
      n_ += take;
      b = b.subspan(take);
      if (n_ == kRate) {
        sponge_.Write(std::span<const uint8_t>(block_, kRate));
        n_ = 0;
      }
    }
    return {total, Error()};
  }
  // The digest of everything written. REQUIRES: called once, last.
  common::Hash Sum() {
    sponge_.Write(std::span<const uint8_t>(block_, n_));
    common::Hash h;
    sponge_.SumInto(std::span<uint8_t>(h.data(), h.size()));
    return h;
  }

 private:
  static constexpr size_t kRate = crypto::keccak::kKeccak256Rate;

  crypto::keccak::Sponge sponge_ = crypto::keccak::NewKeccak256();
  uint8_t block_[kRate];
  size_t n_ = 0;
};

// A Writer that counts the bytes written to it and discards them.
class writeCounter final : public rlp::Writer {
 public:
  std::pair<size_t, Error> Write(std::span<const uint8_t> b) override {
    n_ += b.size();
    return {b.size(), Error()};
  }
  uint64_t Count() const { return n_; }
  common::StorageSize Size() const { return common::StorageSize(static_cast<double>(n_)); }

 private:
  uint64_t n_ = 0;
};

// Keccak-256 of the RLP encoding of x. A value that cannot be encoded (a
// negative integer) writes nothing, so it hashes as the empty input; chain
// records never hold one.
template <class T>
common::Hash rlpHash(const T& x) {
  hashWriter w;
  (void)rlp::Encode(w, x);
  return w.Sum();
}

}  // namespace state::core::types
