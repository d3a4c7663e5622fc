// G2: the order-n subgroup of the sextic twist y^2 = x^3 + 3/xi over F_p^2.
//
// A twistPoint is Jacobian (see jacobian.h); t holds z^2 where the pairing's
// line functions need it: 1 for an affine point, 0 at infinity and after Neg,
// and not maintained by Add or Double.
#pragma once

#include <string>

#include "common/math/bigint.h"
#include "crypto/bn256/jacobian.h"

namespace state::crypto::bn256 {

struct twistPoint : jacobianPoint<twistPoint, gfP2> {
  // Normalises the point in place, then checks the twist equation on the
  // Montgomery limbs and that n times the point is infinity; infinity passes.
  bool IsOnCurve();

  // c = k*a by double-and-add from the top bit. REQUIRES: k >= 0.
  twistPoint& Mul(const twistPoint& a, const BigInt& k);

  // Normalises the point in place; "(" x ", " y ")" with the gfP2 texts of
  // the plain coordinates.
  std::string String();
};

// b = 3/xi and the generator, set by Init.
extern gfP2 twistB;
extern twistPoint twistGen;

}  // namespace state::crypto::bn256
