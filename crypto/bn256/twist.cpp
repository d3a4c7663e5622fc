/*
 * Checks, multiplies and prints G2 points; IsOnCurve needs Mul to use k unreduced, since
 * multiplying by Order() is its subgroup test.
 */
#include "crypto/bn256/twist.h"

#include <fmt/format.h>

namespace state::crypto::bn256 {

gfP2 twistB;
twistPoint twistGen;

bool twistPoint::IsOnCurve() {
  MakeAffine();
  if (IsInfinity()) return true;
  gfP2 y2, x3;
  y2.Square(y);
  x3.Square(x).Mul(x3, x).Add(x3, twistB);
  if (!(y2 == x3)) return false;
  twistPoint r;
  r.Mul(*this, Order());
  return r.IsInfinity();
}

twistPoint& twistPoint::Mul(const twistPoint& a, const BigInt& k) {
  twistPoint sum, d;  // all zero: infinity
  // Starting one above the top bit gives k = 0 a single round, which leaves infinity.
  for (size_t i = k.BitLen() + 1; i-- > 0;) {
    d.Double(sum);
    if (k.Bit(i)) {
      sum.Add(d, a);
    } else {
      sum = d;
    }
  }
  *this = sum;
  return *this;
}

std::string twistPoint::String() {
  MakeAffine();
  return fmt::format("({}, {})", gfP2Decode(x).String(), gfP2Decode(y).String());
}

}  // namespace state::crypto::bn256
