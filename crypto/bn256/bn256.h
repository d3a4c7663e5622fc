// The two source groups of the alt_bn128 pairing as values: G1 (points of
// y^2 = x^3 + 3 over F_p) and G2 (the order-n subgroup of the twist over
// F_p^2), with their scalar multiplications and byte encodings, and the
// pairing check over lists of them.
//
// Encodings hold the plain (not Montgomery) coordinates as 32-byte big-endian
// integers:
//   G1 (64 bytes):  x | y
//   G2 (128 bytes): x's i-coefficient | x's constant term |
//                   y's i-coefficient | y's constant term
// All zero bytes, (0, 0), stand for the point at infinity.
//
// A G1 or G2 owns its point; every operation overwrites it and returns the
// receiver, and the receiver may be an operand. Marshal and String normalise
// the point in place, so a value must not be used by two threads at once;
// distinct values may. Init() must have run (cmd/state start-up does it).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <utility>

#include "common/errors/error.h"
#include "common/math/bigint.h"
#include "crypto/bn256/constants.h"
#include "crypto/bn256/curve.h"
#include "crypto/bn256/twist.h"

namespace state::crypto::bn256 {

using common::errors::Error;
using common::math::BigInt;

// The result of decoding: the bytes after the point, or an error (with no
// bytes). Errors are made per failure and compared by text:
// "bn256: not enough data", "bn256: malformed point" (off the curve, or for
// G2 outside the order-n subgroup), "bn256: coordinate exceeds modulus",
// "bn256: coordinate equals modulus".
using UnmarshalResult = std::pair<std::span<const uint8_t>, Error>;

class G1 {
 public:
  // Scalars are non-negative and need not be below n.
  G1& ScalarBaseMult(const BigInt& k);
  G1& ScalarMult(const G1& a, const BigInt& k);
  G1& Add(const G1& a, const G1& b);
  G1& Neg(const G1& a);
  G1& Set(const G1& a);

  std::array<uint8_t, 64> Marshal();
  // Decodes the first 64 bytes of m. On failure the point holds partially
  // decoded values that the caller must not use.
  UnmarshalResult Unmarshal(std::span<const uint8_t> m);
  // "bn256.G1" and the affine point.
  std::string String();

  curvePoint p{};  // the point; infinity when default-made
};

class G2 {
 public:
  G2& ScalarBaseMult(const BigInt& k);
  G2& ScalarMult(const G2& a, const BigInt& k);
  G2& Add(const G2& a, const G2& b);
  G2& Neg(const G2& a);
  G2& Set(const G2& a);

  std::array<uint8_t, 128> Marshal();
  // Decodes the first 128 bytes of m, checking the curve and the subgroup
  // (the subgroup check is most of the cost).
  UnmarshalResult Unmarshal(std::span<const uint8_t> m);
  // "bn256.G2" and the affine point.
  std::string String();

  twistPoint p{};
};

// Whether the product of the pairings e(a[i], b[i]) is one. Pairs with a
// point at infinity are skipped, so an empty list, or one of such pairs
// only, gives true. One Miller loop per remaining pair and a single final
// exponentiation for the whole list. Re-entrant: the points are copied
// before they are normalised, and nothing allocates.
// REQUIRES: a.size() == b.size(); Init() has run.
bool PairingCheck(std::span<const G1> a, std::span<const G2> b);

}  // namespace state::crypto::bn256
