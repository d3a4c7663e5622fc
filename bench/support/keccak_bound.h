// The bare bound of the hashing benchmarks: Keccak-256 of byte spans laid
// out in one buffer, one after another, with nothing else done.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "crypto/keccak/keccak.h"

namespace state::bench {

// Hashes every span of bytes with sha (reset before each); out holds the
// last digest.
inline void HashEachSpan(crypto::keccak::Sponge& sha, const std::vector<uint8_t>& bytes,
                         const std::vector<std::pair<size_t, size_t>>& spans,
                         std::span<uint8_t, 32> out) {
  for (const auto& [at, len] : spans) {
    sha.Reset();
    sha.Write({bytes.data() + at, len});
    sha.Read(out);
  }
}

}  // namespace state::bench
