// G1: the points of y^2 = x^3 + 3 over F_p, all of order n (cofactor 1).
//
// A curvePoint is Jacobian (see jacobian.h); t is kept only for symmetry with
// twistPoint: 1 after MakeAffine and decoding, 0 at infinity and after Neg,
// and read by no G1 operation.
#pragma once

#include <string>

#include "common/math/bigint.h"
#include "crypto/bn256/jacobian.h"

namespace state::crypto::bn256 {

struct curvePoint : jacobianPoint<curvePoint, gfP> {
  // Normalises the point in place, then checks y^2 = x^3 + 3 on the
  // Montgomery limbs; infinity is on the curve.
  bool IsOnCurve();

  // c = k*a through the lattice decomposition of k and the endomorphism
  // (x, y) -> (beta*x, y): at most 129 two-bit digits. k is not reduced
  // modulo n first. REQUIRES: k >= 0.
  curvePoint& Mul(const curvePoint& a, const BigInt& k);

  // Normalises the point in place; "(" x ", " y ")" with the plain values in
  // the 64-hex-digit form.
  std::string String();
};

// b = 3 and the generator (1, 2), set by Init.
extern gfP curveB;
extern curvePoint curveGen;

}  // namespace state::crypto::bn256
