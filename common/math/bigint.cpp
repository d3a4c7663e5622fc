/*
 * Implements the larger BigInt methods on top of GMP's integer functions. Byte and word access
 * works on the magnitude alone, with BitLen as the shared measure of its length. Zero takes its
 * own path in several places because it has no bytes and no limbs. The division methods pass a
 * zero divisor on to GMP, which traps, so callers must rule it out.
 */
#include "common/math/bigint.h"

#include <limits>

namespace state::common::math {

BigInt BigInt::FromBytes(std::span<const uint8_t> b) {
  BigInt r;
  if (!b.empty()) mpz_import(r.v_.get_mpz_t(), b.size(), 1, 1, 1, 0, b.data());
  return r;
}

std::optional<BigInt> BigInt::FromString(std::string_view text, int base) {
  std::string s(text);
  if (s.empty()) return std::nullopt;
  BigInt r;
  if (mpz_set_str(r.v_.get_mpz_t(), s.c_str(), base) != 0) return std::nullopt;
  return r;
}

size_t BigInt::BitLen() const {
  // GMP reports a size of 1 for zero, so it is handled first; Bytes and FillBytes rely on getting
  // 0.
  if (sgn(v_) == 0) return 0;
  return mpz_sizeinbase(v_.get_mpz_t(), 2);
}

std::vector<uint8_t> BigInt::Bytes() const {
  std::vector<uint8_t> out((BitLen() + 7) / 8);
  if (!out.empty()) {
    size_t n = 0;
    mpz_export(out.data(), &n, 1, 1, 1, 0, v_.get_mpz_t());
  }
  return out;
}

void BigInt::FillBytes(std::span<uint8_t> out) const {
  // Account encodings call this per account: export in place when the
  // magnitude fits, without a temporary.
  const size_t len = (BitLen() + 7) / 8;
  if (len <= out.size()) {
    std::fill(out.begin(), out.end() - static_cast<ptrdiff_t>(len), 0);
    if (len > 0) {
      size_t n = 0;
      mpz_export(out.data() + (out.size() - len), &n, 1, 1, 1, 0, v_.get_mpz_t());
    }
    return;
  }
  std::vector<uint8_t> mag = Bytes();
  size_t n = out.size();
  size_t k = mag.size() < n ? mag.size() : n;
  std::fill(out.begin(), out.end() - static_cast<ptrdiff_t>(k), 0);
  std::copy(mag.end() - static_cast<ptrdiff_t>(k), mag.end(), out.end() - static_cast<ptrdiff_t>(k));
}

bool BigInt::IsInt64() const {
  return mpz_cmp_si(v_.get_mpz_t(), std::numeric_limits<long>::min()) >= 0 &&
         mpz_cmp_si(v_.get_mpz_t(), std::numeric_limits<long>::max()) <= 0;
}

uint64_t BigInt::Uint64() const {
  // mpz_getlimbn reads the magnitude's lowest limb (64 bits on this platform).
  return mpz_size(v_.get_mpz_t()) == 0 ? 0 : static_cast<uint64_t>(mpz_getlimbn(v_.get_mpz_t(), 0));
}

int64_t BigInt::Int64() const {
  uint64_t low = Uint64();
  // Negates in unsigned arithmetic, where wrap-around is defined: for -5, low is 5 and ~5 + 1 is
  // 2^64 - 5, which casts to -5.
  return static_cast<int64_t>(sgn(v_) < 0 ? (~low + 1) : low);
}

std::string BigInt::HexPrefixed() const {
  // Negating first puts the minus sign ahead of the prefix; formatting -255 directly would give
  // "0x-ff".
  if (sgn(v_) < 0) return "-0x" + mpz_class(-v_).get_str(16);
  return "0x" + v_.get_str(16);
}

BigInt BigInt::Quo(const BigInt& b) const {
  BigInt r;
  mpz_tdiv_q(r.v_.get_mpz_t(), v_.get_mpz_t(), b.v_.get_mpz_t());
  return r;
}

BigInt BigInt::Rem(const BigInt& b) const {
  BigInt r;
  mpz_tdiv_r(r.v_.get_mpz_t(), v_.get_mpz_t(), b.v_.get_mpz_t());
  return r;
}

BigInt BigInt::Mod(const BigInt& b) const {
  BigInt r;
  mpz_mod(r.v_.get_mpz_t(), v_.get_mpz_t(), b.v_.get_mpz_t());
  return r;
}

BigInt BigInt::Div(const BigInt& b) const {
  // Euclidean: a = q*b + m with 0 <= m < |b|.
  BigInt m = Mod(b);
  BigInt q;
  // Taking the remainder off first makes the division exact, as mpz_divexact demands: -7 by 2 has
  // m = 1, so t = -8 and q = -4.
  mpz_class t = v_ - m.v_;
  mpz_divexact(q.v_.get_mpz_t(), t.get_mpz_t(), b.v_.get_mpz_t());
  return q;
}

BigInt BigInt::Lsh(size_t n) const {
  BigInt r;
  mpz_mul_2exp(r.v_.get_mpz_t(), v_.get_mpz_t(), n);
  return r;
}

BigInt BigInt::Rsh(size_t n) const {
  BigInt r;
  mpz_fdiv_q_2exp(r.v_.get_mpz_t(), v_.get_mpz_t(), n);
  return r;
}

}  // namespace state::common::math
