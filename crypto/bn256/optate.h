// The optimal ate pairing of alt_bn128: a Miller loop over a signed-digit
// form of 6u + 2 with the lines evaluated at the G1 point, two closing line
// steps with Frobenius images of the G2 point, and the final exponentiation
// to (p^12 - 1)/n.
//
// A line value is three gfP2 coefficients (a, b, c) standing for the F_p^12
// element (a*tau + b)*omega + c: x = (0, a, b), y = (0, 0, c).
//
// Everything here works on its own stack temporaries and reads only the
// constants Init() built, so any number of threads may call it at once.
// Nothing allocates.
#pragma once

#include <array>
#include <cstdint>

#include "crypto/bn256/curve.h"
#include "crypto/bn256/gfp12.h"
#include "crypto/bn256/twist.h"

namespace state::crypto::bn256 {

// 6u + 2 = 29793968203157093288 as 65 digits in {-1, 0, 1}, least
// significant first.
inline constexpr std::array<int8_t, 65> sixuPlus2NAF = {
    0,  0, 0, 1,  0, 1, 0, -1, 0, 0, 1, -1, 0, 0,  1,  0, 0, 1, 1, 0, -1, 0,
    0,  1, 0, -1, 0, 0, 0, 0,  1, 1, 1, 0,  0, -1, 0,  0, 1, 0, 0, 0, 0,  0,
    -1, 0, 0, 1,  1, 0, 0, -1, 0, 0, 0, 1,  1, 0,  -1, 0, 0, 1, 0, 1, 1};

// The line through r and p evaluated at q, and rOut = r + p (mixed
// addition). rOut may be r.
// REQUIRES: r.t = r.z^2; p and q affine; r2 = p.y^2.
// ENSURES: rOut.t = rOut.z^2.
void lineFunctionAdd(const twistPoint& r, const twistPoint& p, const curvePoint& q, const gfP2& r2,
                     gfP2& a, gfP2& b, gfP2& c, twistPoint& rOut);

// The tangent at r evaluated at q, and rOut = 2r. rOut may be r.
// REQUIRES: r.t = r.z^2; q affine.  ENSURES: rOut.t = rOut.z^2.
void lineFunctionDouble(const twistPoint& r, const curvePoint& q, gfP2& a, gfP2& b, gfP2& c,
                        twistPoint& rOut);

// ret = ret * ((a*tau + b)*omega + c), using the line's zero coefficients.
void mulLine(gfP12& ret, const gfP2& a, const gfP2& b, const gfP2& c);

// The Miller value of (q, p) before the final exponentiation. The points are
// copied before they are normalised.
// REQUIRES: neither point is at infinity.
gfP12 miller(const twistPoint& q, const curvePoint& p);

// in^((p^12 - 1)/n): the easy part p^6 - 1, p^2 + 1, then a fixed chain in u.
// REQUIRES: in != 0.
gfP12 finalExponentiation(const gfP12& in);

}  // namespace state::crypto::bn256
