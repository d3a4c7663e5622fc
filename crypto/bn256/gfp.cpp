#include "crypto/bn256/gfp.h"

#include <fmt/format.h>
#include <immintrin.h>

namespace state::crypto::bn256 {
namespace {

using detail::limb;
using u128 = unsigned __int128;

// A 64 x 64 -> 128-bit product: the low word returned, the high one in hi.
using Mul64 = uint64_t (*)(uint64_t a, uint64_t b, uint64_t& hi);

inline uint64_t mulOrdinary(uint64_t a, uint64_t b, uint64_t& hi) {
  u128 p = static_cast<u128>(a) * b;
  hi = static_cast<uint64_t>(p >> 64);
  return static_cast<uint64_t>(p);
}

// The flag-free multiply leaves the carry flag alone, so the additions around
// it need not wait for it. Inlined only into the BMI2 path below.
[[gnu::target("bmi2")]] inline uint64_t mulFlagFree(uint64_t a, uint64_t b, uint64_t& hi) {
  unsigned long long h;
  uint64_t lo = _mulx_u64(a, b, &h);
  hi = h;
  return lo;
}

// out = a*b, 8 limbs. Each step adds a 128-bit product, a limb and a carry,
// which never exceeds 2^128 - 1.
template <Mul64 M>
[[gnu::always_inline]] inline void mulWide(uint64_t out[8], const uint64_t a[4], const uint64_t b[4]) {
  uint64_t carry = 0;
  for (int j = 0; j < 4; ++j) {
    uint64_t hi;
    u128 s = static_cast<u128>(M(a[0], b[j], hi)) + carry;
    out[j] = static_cast<uint64_t>(s);
    carry = hi + static_cast<uint64_t>(s >> 64);
  }
  out[4] = carry;
  for (int i = 1; i < 4; ++i) {
    carry = 0;
    for (int j = 0; j < 4; ++j) {
      uint64_t hi;
      u128 s = static_cast<u128>(M(a[i], b[j], hi)) + out[i + j] + carry;
      out[i + j] = static_cast<uint64_t>(s);
      carry = hi + static_cast<uint64_t>(s >> 64);
    }
    out[i + 4] = carry;
  }
}

// out = a*b mod 2^256: only the products that reach the low four limbs.
template <Mul64 M>
[[gnu::always_inline]] inline void mulLow(uint64_t out[4], const uint64_t a[4], const uint64_t b[4]) {
  uint64_t carry = 0;
  for (int j = 0; j < 4; ++j) {
    uint64_t hi;
    u128 s = static_cast<u128>(M(a[0], b[j], hi)) + carry;
    out[j] = static_cast<uint64_t>(s);
    carry = hi + static_cast<uint64_t>(s >> 64);
  }
  for (int i = 1; i < 4; ++i) {
    carry = 0;
    for (int j = 0; i + j < 4; ++j) {
      uint64_t hi;
      u128 s = static_cast<u128>(M(a[i], b[j], hi)) + out[i + j] + carry;
      out[i + j] = static_cast<uint64_t>(s);
      carry = hi + static_cast<uint64_t>(s >> 64);
    }
  }
}

// Montgomery multiplication with the full-width -p^-1: T = a*b;
// m = T*np mod R; U = (T + m*p)/R, below 2p; one conditional subtraction.
template <Mul64 M>
[[gnu::always_inline]] inline void montMul(gfP& c, const gfP& a, const gfP& b) {
  uint64_t t[8], m[4], mp[8];
  mulWide<M>(t, a.v, b.v);
  mulLow<M>(m, t, np.v);
  mulWide<M>(mp, m, p2.v);
  // The low half of t + m*p is zero by construction; only its carry counts.
  limb low, u[4];
  unsigned char carry = 0;
  for (int i = 0; i < 4; ++i) carry = _addcarry_u64(carry, t[i], mp[i], &low);
  for (int i = 0; i < 4; ++i) carry = _addcarry_u64(carry, t[i + 4], mp[i + 4], &u[i]);
  detail::reduceOnce(c, u, carry);
}

bool cpuHasBMI2() { return __builtin_cpu_supports("bmi2"); }

}  // namespace

[[gnu::target("bmi2")]] void gfpMulBMI2(gfP& c, const gfP& a, const gfP& b) {
  montMul<mulFlagFree>(c, a, b);
}

void gfpMulPortable(gfP& c, const gfP& a, const gfP& b) { montMul<mulOrdinary>(c, a, b); }

bool ForceBMI2ForTest(bool on) {
  hasBMI2 = on && cpuHasBMI2();
  return hasBMI2;
}

gfP newGFp(int64_t x) {
  uint64_t magnitude = x < 0 ? 0 - static_cast<uint64_t>(x) : static_cast<uint64_t>(x);
  gfP out{{magnitude, 0, 0, 0}};
  if (x < 0) gfpNeg(out, out);
  montEncode(out, out);
  return out;
}

gfP& gfP::Invert(const gfP& f) {
  // p - 2, least significant limb first.
  static constexpr uint64_t kExponent[4] = {0x3c208c16d87cfd45, 0x97816a916871ca8d,
                                            0xb85045b68181585d, 0x30644e72e131a029};
  // sum starts at R^-1 so that it ends as a^(p-2)*R^-1; the product with R^3
  // then gives the Montgomery form a^(p-2)*R.
  gfP sum = rN1;
  gfP power = f;
  for (uint64_t word : kExponent) {
    for (int bit = 0; bit < 64; ++bit) {
      if ((word >> bit) & 1) gfpMul(sum, sum, power);
      gfpMul(power, power, power);
    }
  }
  gfpMul(*this, sum, r3);
  return *this;
}

void gfP::Marshal(std::span<uint8_t, 32> out) const {
  for (int w = 0; w < 4; ++w) {
    uint64_t limb = v[3 - w];
    for (int b = 0; b < 8; ++b) out[8 * w + b] = static_cast<uint8_t>(limb >> (56 - 8 * b));
  }
}

Error gfP::Unmarshal(std::span<const uint8_t, 32> in) {
  for (int w = 0; w < 4; ++w) {
    uint64_t limb = 0;
    for (int b = 0; b < 8; ++b) limb = (limb << 8) | in[8 * w + b];
    v[3 - w] = limb;
  }
  for (int i = 3; i >= 0; --i) {
    if (v[i] < p2[i]) return {};
    if (v[i] > p2[i]) return common::errors::New("bn256: coordinate exceeds modulus");
  }
  return common::errors::New("bn256: coordinate equals modulus");
}

std::string gfP::String() const {
  return fmt::format("{:016x}{:016x}{:016x}{:016x}", v[3], v[2], v[1], v[0]);
}

}  // namespace state::crypto::bn256
