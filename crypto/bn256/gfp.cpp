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

// (t0..t4) += a*b: the row a*b (low words of the products plus the high
// words of their right neighbours, one carry chain) added in a second chain.
// The caller guarantees that the sum fits in five limbs.
template <Mul64 M>
[[gnu::always_inline]] inline void mulAddRow(limb& t0, limb& t1, limb& t2, limb& t3, limb& t4,
                                             uint64_t a, const uint64_t* b) {
  uint64_t h0, h1, h2, h3;
  limb l0 = M(a, b[0], h0), l1 = M(a, b[1], h1), l2 = M(a, b[2], h2), l3 = M(a, b[3], h3);
  limb r1, r2, r3, r4;
  unsigned char c = _addcarry_u64(0, l1, h0, &r1);
  c = _addcarry_u64(c, l2, h1, &r2);
  c = _addcarry_u64(c, l3, h2, &r3);
  _addcarry_u64(c, h3, 0, &r4);
  c = _addcarry_u64(0, t0, l0, &t0);
  c = _addcarry_u64(c, t1, r1, &t1);
  c = _addcarry_u64(c, t2, r2, &t2);
  c = _addcarry_u64(c, t3, r3, &t3);
  _addcarry_u64(c, t4, r4, &t4);
}

// Montgomery multiplication, the reduction interleaved with the product one
// word at a time: t += a[i]*b, then t += m*p with m = t0*np mod 2^64 (the low
// limb of np is -p^-1 mod 2^64), which clears t0, then t /= 2^64. As
// p < 2^254, t stays below 2p and every sum below 2^320, so five limbs hold
// it and no carry leaves them. The result equals a*b*R^-1 mod p however the
// reduction is ordered; one conditional subtraction makes it canonical.
template <Mul64 M>
[[gnu::always_inline]] inline void montMul(gfP& c, const gfP& a, const gfP& b) {
  const uint64_t n0 = np[0];
  limb t0 = 0, t1 = 0, t2 = 0, t3 = 0, t4 = 0;
  for (int i = 0; i < 4; ++i) {
    mulAddRow<M>(t0, t1, t2, t3, t4, a[i], b.v);
    mulAddRow<M>(t0, t1, t2, t3, t4, t0 * n0, p2.v);
    t0 = t1;
    t1 = t2;
    t2 = t3;
    t3 = t4;
    t4 = 0;
  }
  detail::reduceOnce(c, t0, t1, t2, t3, 0);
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
