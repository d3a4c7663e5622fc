// secp256k1 curve arithmetic: Jacobian addition and doubling on BigInt for the
// generic curve interface, scalar multiplication on the library side.
#include "crypto/secp256k1/curve.h"

#include <gmp.h>
#include <string.h>

#include <cstring>

#include "common/errors/panic.h"
#include "crypto/secp256k1/ext.h"
#include "crypto/secp256k1/secp256k1.h"

namespace state::crypto::secp256k1 {

namespace {

// Provides the curve object with two kinds of arithmetic. Add and Double lift affine points to
// Jacobian form with Z = 1, apply BigInt formulas and return through affineFromJacobian, which
// yields no point when Z has no inverse. ScalarMult instead passes fixed-width bytes to the
// library and reads the product back from the same buffer. readBits turns integers into bytes for
// both ScalarMult and Marshal. The parameters are set once in MakeCurve and only read afterwards.
BigInt Hex(const char* text) { return *BigInt::FromString(text, 0); }

BitCurve* MakeCurve() {
  auto* c = new BitCurve();
  c->P = Hex("0xFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEFFFFFC2F");
  c->N = Hex("0xFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364141");
  c->B = BigInt(7);
  c->Gx = Hex("0x79BE667EF9DCBBAC55A06295CE870B07029BFCDB2DCE28D959F2815B16F81798");
  c->Gy = Hex("0x483ADA7726A3C4655DA4FBFC0E1108A8FD17B448A68554199C47D08FFB10D4B8");
  c->BitSize = 256;
  return c;
}

}  // namespace

const BitCurve& TheCurve() {
  // Initialisation of a local static runs once even if several threads arrive together. Holding a
  // pointer means no destructor runs at exit, so references stay valid during shutdown.
  static const BitCurve* const curve = MakeCurve();
  return *curve;
}

void readBits(const BigInt& x, std::span<uint8_t> buf) {
  std::vector<uint8_t> mag = x.Bytes();
  size_t n = mag.size() < buf.size() ? mag.size() : buf.size();
  // Copies the tail of mag to the tail of buf: 0x0102 fills only the last two bytes, so callers
  // must clear the buffer first. With n = 0 the copy is skipped, since either pointer may then be
  // null.
  if (n != 0) std::memcpy(buf.data() + buf.size() - n, mag.data() + mag.size() - n, n);
}

CurveParams BitCurve::Params() const { return CurveParams{P, N, B, Gx, Gy, BitSize, ""}; }

bool BitCurve::IsOnCurve(const BigInt& x, const BigInt& y) const {
  BigInt y2 = (y * y).Mod(P);
  BigInt x3 = (x * x * x + B).Mod(P);
  return y2 == x3;
}

std::optional<Point> BitCurve::affineFromJacobian(const Jacobian& p) const {
  // z = 0 (the point at infinity, or the sum of a point and itself or its
  // negation in addJacobian) has no inverse and no affine form.
  mpz_class zinv;
  if (mpz_invert(zinv.get_mpz_t(), p.Z.mpz().get_mpz_t(), P.mpz().get_mpz_t()) == 0) {
    return std::nullopt;
  }
  BigInt zi(std::move(zinv));
  // Jacobian (X, Y, Z) stands for the affine point (X/Z^2, Y/Z^3), hence the square and the cube
  // of the inverse.
  BigInt zi2 = (zi * zi).Mod(P);
  BigInt x = (p.X * zi2).Mod(P);
  BigInt y = (p.Y * ((zi2 * zi).Mod(P))).Mod(P);
  return Point{std::move(x), std::move(y)};
}

// add-2007-bl for Jacobian coordinates.
BitCurve::Jacobian BitCurve::addJacobian(const Jacobian& a, const Jacobian& b) const {
  BigInt z1z1 = (a.Z * a.Z).Mod(P);
  BigInt z2z2 = (b.Z * b.Z).Mod(P);
  BigInt u1 = (a.X * z2z2).Mod(P);
  BigInt u2 = (b.X * z1z1).Mod(P);
  BigInt h = u2 - u1;
  // u1 and u2 are both in [0, P), so one addition of P is enough to make the difference
  // non-negative. Equal x coordinates give h = 0, which makes out.Z zero.
  if (h.Sign() < 0) h += P;
  BigInt i = h.Lsh(1);
  i = i * i;
  BigInt j = h * i;
  BigInt s1 = (a.Y * b.Z * z2z2).Mod(P);
  BigInt s2 = (b.Y * a.Z * z1z1).Mod(P);
  BigInt r = s2 - s1;
  if (r.Sign() < 0) r += P;
  r = r.Lsh(1);
  BigInt v = u1 * i;

  Jacobian out;
  out.X = (r * r - j - v.Lsh(1)).Mod(P);
  out.Y = (r * (v - out.X) - (s1 * j).Lsh(1)).Mod(P);
  BigInt z = a.Z + b.Z;
  // (Z1 + Z2)^2 - Z1^2 - Z2^2 equals 2*Z1*Z2 with one squaring. For Z1 = Z2 = 1 this is 4 - 1 - 1
  // = 2, so out.Z becomes 2h.
  z = z * z - z1z1;
  if (z.Sign() < 0) z += P;
  z -= z2z2;
  if (z.Sign() < 0) z += P;
  out.Z = (z * h).Mod(P);
  return out;
}

// dbl-2009-l for a = 0.
BitCurve::Jacobian BitCurve::doubleJacobian(const Jacobian& p) const {
  BigInt a = p.X * p.X;
  BigInt b = p.Y * p.Y;
  BigInt c = b * b;
  BigInt d = p.X + b;
  d = (d * d - a - c).Lsh(1);
  BigInt e = a * BigInt(3);
  BigInt f = e * e;

  Jacobian out;
  out.X = (f - d.Lsh(1)).Mod(P);
  out.Y = (e * (d - out.X) - c.Lsh(3)).Mod(P);
  // A point with y = 0 gets Z = 0 here, which is how Double ends up returning no point for it.
  out.Z = (p.Y * p.Z).Lsh(1).Mod(P);
  return out;
}

std::optional<Point> BitCurve::Add(const BigInt& x1, const BigInt& y1, const BigInt& x2,
                                   const BigInt& y2) const {
  return affineFromJacobian(addJacobian({x1, y1, BigInt(1)}, {x2, y2, BigInt(1)}));
}

std::optional<Point> BitCurve::Double(const BigInt& x, const BigInt& y) const {
  return affineFromJacobian(doubleJacobian({x, y, BigInt(1)}));
}

std::optional<Point> BitCurve::ScalarMult(const BigInt& x, const BigInt& y,
                                          std::span<const uint8_t> scalar) const {
  // Must come before the copy: a longer scalar would make the offset 32 - size negative and write
  // in front of s.
  if (scalar.size() > 32) common::errors::Fatal("can't handle scalars > 256 bits");
  uint8_t s[32] = {};
  if (!scalar.empty()) std::memcpy(s + 32 - scalar.size(), scalar.data(), scalar.size());
  // The zeros matter, because readBits leaves the leading bytes alone when a coordinate is shorter
  // than 32 bytes.
  uint8_t point[64] = {};
  readBits(x, {point, 32});
  readBits(y, {point + 32, 32});
  int ok = secp256k1_ext_scalar_mul(Context(), point, s);
  std::optional<Point> out;
  if (ok) out = Point{BigInt::FromBytes({point, 32}), BigInt::FromBytes({point + 32, 32})};
  // explicit_bzero is not dropped by the optimiser, as a memset on a buffer that is never read
  // again could be. It has to follow the construction of out, which reads point.
  explicit_bzero(point, sizeof point);
  explicit_bzero(s, sizeof s);
  return out;
}

std::optional<Point> BitCurve::ScalarBaseMult(std::span<const uint8_t> scalar) const {
  return ScalarMult(Gx, Gy, scalar);
}

std::vector<uint8_t> BitCurve::Marshal(const BigInt& x, const BigInt& y) const {
  const size_t len = (static_cast<size_t>(BitSize) + 7) / 8;
  std::vector<uint8_t> out(1 + 2 * len);
  out[0] = 4;
  readBits(x, {out.data() + 1, len});
  readBits(y, {out.data() + 1 + len, len});
  return out;
}

std::optional<Point> BitCurve::Unmarshal(std::span<const uint8_t> data) const {
  const size_t len = (static_cast<size_t>(BitSize) + 7) / 8;
  if (data.size() != 1 + 2 * len || data[0] != 4) return std::nullopt;
  // The second subspan runs to the end of data, which is exactly len bytes because of the size
  // check above.
  return Point{BigInt::FromBytes(data.subspan(1, len)), BigInt::FromBytes(data.subspan(1 + len))};
}

}  // namespace state::crypto::secp256k1
