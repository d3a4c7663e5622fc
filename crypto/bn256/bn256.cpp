/*
 * Implements the G1 and G2 values over their curve points, and the pairing check over lists of
 * them. The group operations pass straight to the point p, while encoding and decoding share two
 * templates that reach the coordinates through pointers into p. Coordinates are in Montgomery form
 * inside a point and plain in bytes, so each template converts at that border.
 */
#include "crypto/bn256/bn256.h"

#include <fmt/format.h>

#include "common/errors/panic.h"
#include "crypto/bn256/optate.h"

namespace state::crypto::bn256 {
namespace {

// Decodes the coordinates (in encoding order) of p from m and checks the
// point. N is the number of F_p coordinates.
template <class Point, size_t N>
UnmarshalResult unmarshalPoint(Point& p, const std::array<gfP*, N>& coords,
                               std::span<const uint8_t> m) {
  constexpr size_t kSize = 32 * N;
  if (m.size() < kSize) return {{}, common::errors::New("bn256: not enough data")};
  p.x = {};
  p.y = {};
  for (size_t i = 0; i < N; ++i) {
    Error err = coords[i]->Unmarshal(m.subspan(32 * i).template first<32>());
    if (err) return {{}, err};
  }
  // Unmarshal leaves plain values, so they are converted before the curve check, which computes in
  // Montgomery form.
  for (gfP* c : coords) montEncode(*c, *c);
  fieldops::setOne(p.z);
  // Zero is the same in both forms, so this test works after the conversion. (0, 0) satisfies
  // neither curve equation and is free to stand for infinity; it must be caught before IsOnCurve.
  if (fieldops::isZero(p.x) && fieldops::isZero(p.y)) {
    p.SetInfinity();
  } else {
    fieldops::setOne(p.t);
    if (!p.IsOnCurve()) return {{}, common::errors::New("bn256: malformed point")};
  }
  return {m.subspan(kSize), {}};
}

// Writes the plain values of the coordinates (in encoding order) of p, or
// zeros at infinity.
template <class Point, size_t N>
std::array<uint8_t, 32 * N> marshalPoint(Point& p, const std::array<gfP*, N>& coords) {
  std::array<uint8_t, 32 * N> out{};
  // Normalising first makes x and y the affine coordinates; it changes the caller's point in
  // representation, not in value.
  p.MakeAffine();
  if (p.IsInfinity()) return out;
  for (size_t i = 0; i < N; ++i) {
    gfP plain;
    montDecode(plain, *coords[i]);
    plain.Marshal(std::span<uint8_t, 32>(out.data() + 32 * i, 32));
  }
  return out;
}

std::array<gfP*, 2> coordinates(curvePoint& p) { return {&p.x, &p.y}; }
// This order is the byte order of the encoding: in each F_p^2 element the i-coefficient x precedes
// the constant term y.
std::array<gfP*, 4> coordinates(twistPoint& p) { return {&p.x.x, &p.x.y, &p.y.x, &p.y.y}; }

}  // namespace

G1& G1::ScalarBaseMult(const BigInt& k) {
  p.Mul(curveGen, k);
  return *this;
}

G1& G1::ScalarMult(const G1& a, const BigInt& k) {
  p.Mul(a.p, k);
  return *this;
}

// a or b may be this object, so the point's Add has to accept its own output as an operand.
G1& G1::Add(const G1& a, const G1& b) {
  p.Add(a.p, b.p);
  return *this;
}

G1& G1::Neg(const G1& a) {
  p.Neg(a.p);
  return *this;
}

G1& G1::Set(const G1& a) {
  p = a.p;
  return *this;
}

std::array<uint8_t, 64> G1::Marshal() { return marshalPoint(p, coordinates(p)); }

UnmarshalResult G1::Unmarshal(std::span<const uint8_t> m) {
  return unmarshalPoint(p, coordinates(p), m);
}

std::string G1::String() { return fmt::format("bn256.G1{}", p.String()); }

G2& G2::ScalarBaseMult(const BigInt& k) {
  p.Mul(twistGen, k);
  return *this;
}

G2& G2::ScalarMult(const G2& a, const BigInt& k) {
  p.Mul(a.p, k);
  return *this;
}

G2& G2::Add(const G2& a, const G2& b) {
  p.Add(a.p, b.p);
  return *this;
}

G2& G2::Neg(const G2& a) {
  p.Neg(a.p);
  return *this;
}

G2& G2::Set(const G2& a) {
  p = a.p;
  return *this;
}

std::array<uint8_t, 128> G2::Marshal() { return marshalPoint(p, coordinates(p)); }

UnmarshalResult G2::Unmarshal(std::span<const uint8_t> m) {
  return unmarshalPoint(p, coordinates(p), m);
}

std::string G2::String() { return fmt::format("bn256.G2{}", p.String()); }

bool PairingCheck(std::span<const G1> a, std::span<const G2> b) {
  // The loop runs to a's length and indexes b with it, so the lengths must agree before it starts.
  if (a.size() != b.size()) common::errors::Fatal("bn256: PairingCheck of lists of unequal length");
  gfP12 acc;
  acc.SetOne();
  for (size_t i = 0; i < a.size(); ++i) {
    // A pairing with infinity is one and would leave the product unchanged.
    if (a[i].p.IsInfinity() || b[i].p.IsInfinity()) continue;
    acc.Mul(acc, miller(b[i].p, a[i].p));
  }
  // The exponentiation is multiplicative, so one for the whole product suffices. For generators P
  // and Q, the pairs (12345P, 678Q) and (-678P, 12345Q) have exponents that sum to 0, which gives
  // true.
  return finalExponentiation(acc).IsOne();
}

}  // namespace state::crypto::bn256
