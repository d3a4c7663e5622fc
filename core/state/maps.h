// The hash maps of block execution (object cache, storage slots, journal
// counts) and the key hasher they share.
//
// absl::flat_hash_map takes its probe position from the high bits of the
// hash and a 7-bit tag from the low ones, so the hasher must spread every
// input bit over the whole word: storage keys are often small integers (slot
// 0, 1, 2 ...) that differ in one byte only. Each 64-bit word of the key goes
// through a 128-bit multiply folded to 64 bits.
#pragma once

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include <cstdint>
#include <cstring>

#include "common/types.h"

namespace state::core::state {

namespace detail {

inline uint64_t Fold(uint64_t a, uint64_t b) {
  const unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
  return static_cast<uint64_t>(p) ^ static_cast<uint64_t>(p >> 64);
}

inline uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline uint64_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline constexpr uint64_t kK0 = 0xa0761d6478bd642full;
inline constexpr uint64_t kK1 = 0xe7037ed1a0b428dbull;
inline constexpr uint64_t kK2 = 0x8ebc6af09c88c6e3ull;
inline constexpr uint64_t kK3 = 0x589965cc75374cc3ull;

}  // namespace detail

// Hashes Hash and Address keys.
struct KeyHasher {
  size_t operator()(const common::Hash& h) const noexcept {
    const uint8_t* p = h.data();
    const uint64_t a =
        detail::Fold(detail::Load64(p) ^ detail::kK0, detail::Load64(p + 8) ^ detail::kK1);
    const uint64_t b =
        detail::Fold(detail::Load64(p + 16) ^ detail::kK2, detail::Load64(p + 24) ^ detail::kK3);
    return detail::Fold(a ^ detail::kK1, b ^ detail::kK2);
  }
  size_t operator()(const common::Address& h) const noexcept {
    const uint8_t* p = h.data();
    const uint64_t a =
        detail::Fold(detail::Load64(p) ^ detail::kK0, detail::Load64(p + 8) ^ detail::kK1);
    return detail::Fold(a ^ detail::kK2, detail::Load32(p + 16) ^ detail::kK3);
  }
};

// Equality of Hash and Address keys by word loads: the library memcmp call
// the byte arrays' operator== becomes costs more than the whole probe.
struct KeyEq {
  bool operator()(const common::Hash& a, const common::Hash& b) const noexcept {
    const uint8_t* p = a.data();
    const uint8_t* q = b.data();
    return ((detail::Load64(p) ^ detail::Load64(q)) |
            (detail::Load64(p + 8) ^ detail::Load64(q + 8)) |
            (detail::Load64(p + 16) ^ detail::Load64(q + 16)) |
            (detail::Load64(p + 24) ^ detail::Load64(q + 24))) == 0;
  }
  bool operator()(const common::Address& a, const common::Address& b) const noexcept {
    const uint8_t* p = a.data();
    const uint8_t* q = b.data();
    return ((detail::Load64(p) ^ detail::Load64(q)) |
            (detail::Load64(p + 8) ^ detail::Load64(q + 8)) |
            (detail::Load32(p + 16) ^ detail::Load32(q + 16))) == 0;
  }
};

template <class K, class V>
using FlatMap = absl::flat_hash_map<K, V, KeyHasher, KeyEq>;
template <class K>
using FlatSet = absl::flat_hash_set<K, KeyHasher, KeyEq>;

}  // namespace state::core::state
