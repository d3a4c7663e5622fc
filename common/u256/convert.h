// Conversions between words and the other forms of a number: 32 big-endian
// bytes, Hash, Address, uint64_t and BigInt.
//
// The BigInt conversions read and write GMP's limbs directly (GMP's limbs are
// 64-bit here), so they cost a copy of four limbs, plus one allocation when
// the target BigInt has never held four limbs. A BigInt of 2^256 or more
// gives its low 256 bits; a negative one its two's-complement word, the same
// as masking with 2^256 - 1.
#pragma once

#include <gmp.h>

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>

#include "common/math/bigint.h"
#include "common/types.h"
#include "common/u256/arithmetic.h"
#include "common/u256/uint256.h"

namespace state::common::u256 {

static_assert(sizeof(mp_limb_t) == sizeof(uint64_t) && GMP_NAIL_BITS == 0,
              "the BigInt conversions copy GMP limbs as 64-bit words");

namespace detail {

constexpr uint64_t LoadBigEndian64(const uint8_t* p) {
  if (std::is_constant_evaluated() || std::endian::native != std::endian::little) {
    uint64_t v = 0;
    for (size_t i = 0; i < 8; ++i) v = (v << 8) | p[i];
    return v;
  }
  uint64_t v;
  std::memcpy(&v, p, 8);
  return __builtin_bswap64(v);
}

constexpr void StoreBigEndian64(uint64_t v, uint8_t* p) {
  if (std::is_constant_evaluated() || std::endian::native != std::endian::little) {
    for (size_t i = 8; i-- > 0; v >>= 8) p[i] = static_cast<uint8_t>(v);
    return;
  }
  v = __builtin_bswap64(v);
  std::memcpy(p, &v, 8);
}

// The word of exactly 32 big-endian bytes at p.
constexpr Uint256 Load32(const uint8_t* p) {
  return {LoadBigEndian64(p + 24), LoadBigEndian64(p + 16), LoadBigEndian64(p + 8),
          LoadBigEndian64(p)};
}

}  // namespace detail

// The word of big-endian bytes, right-aligned: a shorter input has leading
// zero bytes, a longer one keeps its last 32 bytes.
constexpr Uint256 FromBytes(std::span<const uint8_t> b) {
  if (b.size() >= Uint256::kBytes) return detail::Load32(b.data() + (b.size() - Uint256::kBytes));
  uint8_t padded[Uint256::kBytes] = {};
  for (size_t i = 0; i < b.size(); ++i) padded[Uint256::kBytes - b.size() + i] = b[i];
  return detail::Load32(padded);
}

// The 32 big-endian bytes of x.
constexpr std::array<uint8_t, Uint256::kBytes> ToBytes(const Uint256& x) {
  std::array<uint8_t, Uint256::kBytes> out{};
  for (size_t i = 0; i < Uint256::kLimbs; ++i) {
    detail::StoreBigEndian64(x[Uint256::kLimbs - 1 - i], out.data() + 8 * i);
  }
  return out;
}

inline Uint256 FromHash(const Hash& h) { return detail::Load32(h.data()); }
inline Hash ToHash(const Uint256& x) { return Hash(ToBytes(x)); }

// The address as the low 20 bytes of a word.
inline Uint256 FromAddress(const Address& a) { return FromBytes(a.View()); }
// The low 20 bytes of x; the 12 above are dropped.
inline Address ToAddress(const Uint256& x) {
  std::array<uint8_t, Uint256::kBytes> b = ToBytes(x);
  Address a;
  std::memcpy(a.data(), b.data() + (Uint256::kBytes - kAddressLength), kAddressLength);
  return a;
}

struct Uint64Result {
  uint64_t value;  // the low 64 bits
  bool overflow;   // x >= 2^64
};
constexpr Uint64Result ToUint64(const Uint256& x) {
  return {x[0], (x[1] | x[2] | x[3]) != 0};
}

// x's low 256 bits, negated modulo 2^256 when x is negative.
inline Uint256 FromBig(const math::BigInt& x) {
  mpz_srcptr z = x.mpz().get_mpz_t();
  const size_t n = mpz_size(z);
  const mp_limb_t* p = mpz_limbs_read(z);
  Uint256 r;
  for (size_t i = 0; i < n && i < Uint256::kLimbs; ++i) r[i] = p[i];
  return mpz_sgn(z) < 0 ? Negate(r) : r;
}

// A read-only GMP view of a word's limbs, for GMP calls on it (comparing it
// with a balance, say) without making a BigInt. Valid while the word lives
// and unchanged; the view owns nothing and is never passed as an output.
class MpzView {
 public:
  explicit MpzView(const Uint256& x) { mpz_roinit_n(z_, x.data(), Uint256::kLimbs); }
  MpzView(const MpzView&) = delete;
  MpzView& operator=(const MpzView&) = delete;

  mpz_srcptr get() const { return z_; }

 private:
  mpz_t z_;
};

// Sets out to x, reusing out's limbs.
inline void ToBig(const Uint256& x, math::BigInt& out) {
  mpz_ptr z = out.mpz().get_mpz_t();
  mp_limb_t* p = mpz_limbs_write(z, Uint256::kLimbs);
  std::memcpy(p, x.data(), Uint256::kBytes);
  mpz_limbs_finish(z, Uint256::kLimbs);  // drops high zero limbs
}

inline math::BigInt ToBig(const Uint256& x) {
  math::BigInt out;
  ToBig(x, out);
  return out;
}

}  // namespace state::common::u256
