// Plain GMP arithmetic that the tests hold the package against: integers
// modulo p, F_p^2 = F_p[i]/(i^2 + 1), and affine G1 points. Nothing here uses
// Montgomery form or the package's limb code, apart from the conversions.
#pragma once

#include <gmpxx.h>

#include <cstdint>
#include <random>
#include <string>

#include "crypto/bn256/constants.h"
#include "crypto/bn256/gfp12.h"

namespace state::crypto::bn256::oracle {

inline const mpz_class& p() {
  static const mpz_class v = P().mpz();
  return v;
}
inline const mpz_class& n() {
  static const mpz_class v = Order().mpz();
  return v;
}
inline const mpz_class& R() {
  static const mpz_class v = mpz_class(1) << 256;
  return v;
}

inline mpz_class mod(const mpz_class& a, const mpz_class& m = p()) {
  mpz_class r;
  mpz_mod(r.get_mpz_t(), a.get_mpz_t(), m.get_mpz_t());
  return r;
}
inline mpz_class powm(const mpz_class& a, const mpz_class& e, const mpz_class& m = p()) {
  mpz_class r;
  mpz_powm(r.get_mpz_t(), a.get_mpz_t(), e.get_mpz_t(), m.get_mpz_t());
  return r;
}
inline mpz_class inv(const mpz_class& a, const mpz_class& m = p()) {
  mpz_class r;
  if (mpz_invert(r.get_mpz_t(), a.get_mpz_t(), m.get_mpz_t()) == 0) return 0;
  return r;
}

// The integer held by the limbs, and limbs holding an integer below 2^256.
inline mpz_class limbs(const gfP& a) {
  mpz_class r = 0;
  for (int i = 3; i >= 0; --i) r = (r << 64) + mpz_class(std::to_string(a[i]));
  return r;
}
inline gfP toLimbs(const mpz_class& v) {
  gfP out{};
  for (int i = 0; i < 4; ++i) out[i] = mpz_getlimbn(v.get_mpz_t(), i);
  return out;
}

// Between the plain value and the Montgomery limbs, without the package.
inline mpz_class value(const gfP& a) { return mod(limbs(a) * inv(R())); }
inline gfP element(const mpz_class& v) { return toLimbs(mod(mod(v) * R())); }

// F_p^2 element x*i + y.
struct Fp2 {
  mpz_class x, y;
  bool operator==(const Fp2& o) const { return x == o.x && y == o.y; }
};
inline Fp2 mul(const Fp2& a, const Fp2& b) {
  return {mod(a.x * b.y + a.y * b.x), mod(a.y * b.y - a.x * b.x)};
}
inline Fp2 pow(Fp2 a, mpz_class e) {
  Fp2 r{0, 1};
  while (e > 0) {
    if (mpz_odd_p(e.get_mpz_t())) r = mul(r, a);
    a = mul(a, a);
    e >>= 1;
  }
  return r;
}
inline Fp2 value(const gfP2& a) { return {value(a.x), value(a.y)}; }
inline gfP2 element(const Fp2& a) { return {element(a.x), element(a.y)}; }

// Square roots for p = 3 (mod 4): in F_p, and in F_p^2 through the norm.
// Return false when there is none.
inline bool sqrt(const mpz_class& a, mpz_class& out) {
  out = powm(a, (p() + 1) / 4);
  return mod(out * out) == mod(a);
}
inline bool sqrt(const Fp2& a, Fp2& out) {
  mpz_class s;
  if (!sqrt(mod(a.x * a.x + a.y * a.y), s)) return false;
  mpz_class half = inv(2), d = mod((a.y + s) * half), y;
  if (!sqrt(d, y)) {
    d = mod((a.y - s) * half);
    if (!sqrt(d, y)) return false;
  }
  out = {mod(a.x * inv(mod(2 * y))), y};
  return mul(out, out) == a;
}

// Affine points of y^2 = x^3 + 3 over F_p.
struct Affine {
  mpz_class x, y;
  bool inf = false;
  bool operator==(const Affine& o) const { return inf == o.inf && (inf || (x == o.x && y == o.y)); }
};
inline Affine dbl(const Affine& a) {
  if (a.inf || a.y == 0) return {0, 0, true};
  mpz_class l = mod(3 * a.x * a.x * inv(mod(2 * a.y)));
  mpz_class x = mod(l * l - 2 * a.x);
  return {x, mod(l * (a.x - x) - a.y)};
}
inline Affine add(const Affine& a, const Affine& b) {
  if (a.inf) return b;
  if (b.inf) return a;
  if (a.x == b.x) return a.y == b.y ? dbl(a) : Affine{0, 0, true};
  mpz_class l = mod((b.y - a.y) * inv(mod(b.x - a.x)));
  mpz_class x = mod(l * l - a.x - b.x);
  return {x, mod(l * (a.x - x) - a.y)};
}
inline Affine mul(const Affine& a, const mpz_class& k) {
  Affine r{0, 0, true};
  for (size_t i = mpz_sizeinbase(k.get_mpz_t(), 2); i-- > 0;) {
    r = dbl(r);
    if (mpz_tstbit(k.get_mpz_t(), i)) r = add(r, a);
  }
  return r;
}

// Uniform integers below 2^bits (bits a multiple of 64) and below m.
inline mpz_class random(std::mt19937_64& rng, int bits = 256) {
  mpz_class r = 0;
  for (int i = 0; i < bits / 64; ++i) r = (r << 64) + mpz_class(std::to_string(rng()));
  return r;
}
inline mpz_class randomBelow(std::mt19937_64& rng, const mpz_class& m = p()) {
  return mod(random(rng, 512), m);
}

inline BigInt big(const mpz_class& v) { return BigInt(v); }

// Random tower elements from a seed that a test prints (SEED_TRACE), so that
// a failure replays.
struct Rand {
  uint64_t seed = std::random_device{}();
  std::mt19937_64 rng{seed};
  gfP2 e2() { return element(Fp2{randomBelow(rng), randomBelow(rng)}); }
  gfP6 e6() { return {e2(), e2(), e2()}; }
  gfP12 e12() { return {e6(), e6()}; }
};

#define SEED_TRACE(r) SCOPED_TRACE(::testing::Message() << "seed " << (r).seed)

}  // namespace state::crypto::bn256::oracle
