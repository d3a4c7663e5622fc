// The secp256k1 curve as an elliptic-curve object: parameters, on-curve test,
// point addition and doubling (Jacobian coordinates on BigInt), uncompressed
// point encoding and scalar multiplication in constant time on the library
// side.
//
// Curve is the generic interface that key records refer to; BitCurve is its
// one implementation here and TheCurve() the one object of it.
//
// Thread-safety: TheCurve() is read-only after its first use; every operation
// works on its own buffers and integers and may run on any thread without a
// lock.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/math/bigint.h"

namespace state::crypto::secp256k1 {

using common::math::BigInt;

// An affine point. Points at infinity have no affine form: operations that
// would give one return no point instead.
struct Point {
  BigInt X;
  BigInt Y;
  friend bool operator==(const Point&, const Point&) = default;
};

// A copy of a curve's parameters; Name is empty for secp256k1.
struct CurveParams {
  BigInt P;
  BigInt N;
  BigInt B;
  BigInt Gx;
  BigInt Gy;
  int BitSize = 0;
  std::string Name;
};

// A short-Weierstrass curve over a prime field as key records see it.
class Curve {
 public:
  virtual ~Curve() = default;
  // A new record on every call.
  virtual CurveParams Params() const = 0;
  virtual bool IsOnCurve(const BigInt& x, const BigInt& y) const = 0;
  // No point when the sum is the point at infinity or cannot be expressed in
  // affine form (adding a point to itself or to its negation).
  virtual std::optional<Point> Add(const BigInt& x1, const BigInt& y1, const BigInt& x2,
                                   const BigInt& y2) const = 0;
  virtual std::optional<Point> Double(const BigInt& x, const BigInt& y) const = 0;
  // The point times the big-endian scalar; no point for a scalar that is zero
  // or not below N, and for a point the multiplication refuses.
  virtual std::optional<Point> ScalarMult(const BigInt& x, const BigInt& y,
                                          std::span<const uint8_t> scalar) const = 0;
  virtual std::optional<Point> ScalarBaseMult(std::span<const uint8_t> scalar) const = 0;
};

// y^2 = x^3 + B over the integers modulo P (the coefficient a is zero).
class BitCurve final : public Curve {
 public:
  BigInt P;   // the field prime
  BigInt N;   // the order of the base point
  BigInt B;   // the constant of the curve equation
  BigInt Gx;  // the base point
  BigInt Gy;
  int BitSize = 0;  // bits of the field

  CurveParams Params() const override;
  bool IsOnCurve(const BigInt& x, const BigInt& y) const override;
  std::optional<Point> Add(const BigInt& x1, const BigInt& y1, const BigInt& x2,
                           const BigInt& y2) const override;
  std::optional<Point> Double(const BigInt& x, const BigInt& y) const override;
  // A scalar longer than 32 bytes is a broken invariant: Fatal("can't handle
  // scalars > 256 bits"), whatever its value. Shorter scalars are taken with
  // leading zeros. The point must be on the curve with coordinates below P;
  // any other point gives no point.
  std::optional<Point> ScalarMult(const BigInt& x, const BigInt& y,
                                  std::span<const uint8_t> scalar) const override;
  // ScalarMult of the base point.
  std::optional<Point> ScalarBaseMult(std::span<const uint8_t> scalar) const override;

  // 65 bytes: 0x04, then the low 256 bits of x and of y, big-endian.
  std::vector<uint8_t> Marshal(const BigInt& x, const BigInt& y) const;
  // The inverse of Marshal: no point unless 65 bytes starting with 0x04. Makes
  // no range or on-curve test.
  std::optional<Point> Unmarshal(std::span<const uint8_t> data) const;

 private:
  struct Jacobian {
    BigInt X, Y, Z;
  };
  std::optional<Point> affineFromJacobian(const Jacobian& p) const;
  Jacobian addJacobian(const Jacobian& a, const Jacobian& b) const;
  Jacobian doubleJacobian(const Jacobian& a) const;
};

// The one secp256k1 curve object, made on first use and never destroyed.
const BitCurve& TheCurve();

// Writes the low bytes of |x|, big-endian, right-aligned into buf; bytes of
// buf in front of a shorter value are left untouched.
void readBits(const BigInt& x, std::span<uint8_t> buf);

}  // namespace state::crypto::secp256k1
