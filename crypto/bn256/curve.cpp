/*
 * Checks, multiplies and prints G1 points. IsOnCurve and String rewrite the point in affine form,
 * so neither may run on a point that other threads are using. Mul gets two-bit digits from
 * curveLattice() and does one doubling and at most one table addition for each.
 */
#include "crypto/bn256/curve.h"

#include <fmt/format.h>

#include "crypto/bn256/lattice.h"

namespace state::crypto::bn256 {

gfP curveB;
curvePoint curveGen;

bool curvePoint::IsOnCurve() {
  MakeAffine();
  if (IsInfinity()) return true;
  gfP y2, x3;
  gfpMul(y2, y, y);
  gfpMul(x3, x, x);
  gfpMul(x3, x3, x);
  gfpAdd(x3, x3, curveB);
  return y2 == x3;
}

curvePoint& curvePoint::Mul(const curvePoint& a, const BigInt& k) {
  // table[j] is the sum of the bases whose bit is set in j: a, phi(a), both.
  curvePoint base[2];
  base[0] = a;
  base[1] = a;
  // Affine x is x / z^2, so scaling the Jacobian x alone applies phi, whatever z is.
  gfpMul(base[1].x, a.x, xiTo2PSquaredMinus2Over3);
  curvePoint table[4];
  for (curvePoint& e : table) e.SetInfinity();
  curveLattice().Precompute([&](size_t i, size_t j) { table[j].Add(table[j], base[i]); });

  curvePoint sum, d;
  sum.SetInfinity();
  std::vector<uint8_t> digits = curveLattice().Multi(k);
  for (size_t i = digits.size(); i-- > 0;) {
    d.Double(sum);
    if (digits[i] == 0) {
      sum = d;
    } else {
      sum.Add(d, table[digits[i]]);
    }
  }
  *this = sum;
  return *this;
}

std::string curvePoint::String() {
  MakeAffine();
  gfP px, py;
  montDecode(px, x);
  montDecode(py, y);
  return fmt::format("({}, {})", px.String(), py.String());
}

}  // namespace state::crypto::bn256
