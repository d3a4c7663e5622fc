/*
 * Computes the package's constants once, in an order where later steps use what earlier ones
 * stored. build() derives rN1, r2 and r3 from p before any value is put in Montgomery form, then
 * fills in the curve and twist parameters, and last raises xi = i + 9 to the Frobenius exponents
 * with power(). Init() runs build() under a once flag, while u(), P() and Order() also work
 * without it.
 */
#include "crypto/bn256/constants.h"

#include <mutex>

#include "common/errors/panic.h"
#include "crypto/bn256/curve.h"
#include "crypto/bn256/gfp2.h"
#include "crypto/bn256/lattice.h"
#include "crypto/bn256/twist.h"

namespace state::crypto::bn256 {

const gfP p2{{0x3c208c16d87cfd47, 0x97816a916871ca8d, 0xb85045b68181585d, 0x30644e72e131a029}};
const gfP np{{0x87d20782e4866389, 0x9ede7d651eca6ac9, 0xd8afcbd01833da80, 0xf57a22b791888c6b}};
gfP rN1, r2, r3;

gfP2 xiToPMinus1Over6, xiToPMinus1Over3, xiToPMinus1Over2, xiTo2PMinus2Over3;
gfP xiToPSquaredMinus1Over3, xiTo2PSquaredMinus2Over3, xiToPSquaredMinus1Over6;

bool hasBMI2 = false;

namespace {

// The object is never deleted, so references to it stay valid even while other statics are
// destroyed at exit. REQUIRES: text is a valid decimal number, as the parse result is dereferenced
// directly.
const BigInt* fromDecimal(const char* text) { return new BigInt(*BigInt::FromString(text, 10)); }

// The limbs of v. REQUIRES: 0 <= v < 2^256.
gfP limbsOf(const BigInt& v) {
  gfP out{};
  // mpz_getlimbn gives 0 past the last limb, so a small value such as 5 becomes {5, 0, 0, 0}.
  for (int i = 0; i < 4; ++i) out[i] = mpz_getlimbn(v.mpz().get_mpz_t(), i);
  return out;
}

// The Montgomery form of the plain value written in decimal.
gfP encodeDecimal(const char* text) {
  gfP out = limbsOf(*BigInt::FromString(text, 10));
  montEncode(out, out);
  return out;
}

gfP2 encodeDecimal2(const char* i, const char* constant) {
  return gfP2{encodeDecimal(i), encodeDecimal(constant)};
}

// Square-and-multiply from the top bit: e = 5 (binary 101) goes a, a^2, a^4, a^5. e = 0 gives one.
gfP2 power(const gfP2& a, const BigInt& e) {
  gfP2 sum;
  sum.SetOne();
  for (size_t i = e.BitLen(); i-- > 0;) {
    sum.Square(sum);
    if (e.Bit(i)) sum.Mul(sum, a);
  }
  return sum;
}

// The F_p value of a power of xi that lies in F_p.
gfP inBaseField(const gfP2& a) {
  // a.x is the coefficient of i. The callers pass sixth roots of unity, which lie in F_p because 6
  // divides p - 1.
  if (!(a.x == gfP{})) common::errors::Fatal("bn256: a Frobenius constant left F_p");
  return a.y;
}

void build() {
  const BigInt& p = P();
  Order();
  u();

  BigInt R = BigInt(1).Lsh(256);
  BigInt inv;
  mpz_invert(inv.mpz().get_mpz_t(), R.mpz().get_mpz_t(), p.mpz().get_mpz_t());
  rN1 = limbsOf(inv);
  r2 = limbsOf((R * R).Mod(p));
  r3 = limbsOf((R * R * R).Mod(p));

  curveB = newGFp(3);
  curveGen.x = newGFp(1);
  curveGen.y = newGFp(2);
  curveGen.z = newGFp(1);
  curveGen.t = newGFp(1);

  twistB = encodeDecimal2(
      "266929791119991161246907387137283842545076965332900288569378510910307636690",
      "19485874751759354771024239261021720505790618469301721065564631296452457478373");
  twistGen.x = encodeDecimal2(
      "11559732032986387107991004021392285783925812861821192530917403151452391805634",
      "10857046999023057135944570762232829481370756359578518086990519993285655852781");
  twistGen.y = encodeDecimal2(
      "4082367875863433681332203403145435568316851327593401208105741076214120093531",
      "8495653923123431417604973247489272438418190587263600148770280649306958101930");
  twistGen.z.SetOne();
  twistGen.t.SetOne();

  hasBMI2 = __builtin_cpu_supports("bmi2");

  half();
  curveLattice();

  gfP2 xi{newGFp(1), newGFp(9)};
  // p = 1 modulo 6, so the divisions by 2, 3 and 6 below are exact.
  BigInt pm1 = p - BigInt(1);
  BigInt p2m1 = p * p - BigInt(1);
  xiToPMinus1Over6 = power(xi, pm1.Div(6));
  xiToPMinus1Over3 = power(xi, pm1.Div(3));
  xiToPMinus1Over2 = power(xi, pm1.Div(2));
  xiTo2PMinus2Over3 = power(xi, (pm1 + pm1).Div(3));
  xiToPSquaredMinus1Over3 = inBaseField(power(xi, p2m1.Div(3)));
  xiTo2PSquaredMinus2Over3 = inBaseField(power(xi, (p2m1 + p2m1).Div(3)));
  xiToPSquaredMinus1Over6 = inBaseField(power(xi, p2m1.Div(6)));
}

}  // namespace

const BigInt& u() {
  static const BigInt* v = fromDecimal("4965661367192848881");
  return *v;
}

const BigInt& P() {
  static const BigInt* v =
      fromDecimal("21888242871839275222246405745257275088696311157297823662689037894645226208583");
  return *v;
}

const BigInt& Order() {
  static const BigInt* v =
      fromDecimal("21888242871839275222246405745257275088548364400416034343698204186575808495617");
  return *v;
}

// Concurrent callers block until the first has finished building; later calls do nothing.
void Init() {
  static std::once_flag once;
  std::call_once(once, build);
}

}  // namespace state::crypto::bn256
