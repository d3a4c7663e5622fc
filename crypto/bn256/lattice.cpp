/*
 * Splits a G1 scalar into short parts and interleaves their bits into digits, so that one run of
 * doublings can serve both parts. Multi calls decompose, which divides by det through round and
 * its threshold half(). The constants are built on first use and stay alive until the process
 * ends.
 */
#include "crypto/bn256/lattice.h"

#include "crypto/bn256/constants.h"

namespace state::crypto::bn256 {
namespace {

BigInt dec(const char* text) { return *BigInt::FromString(text, 10); }

}  // namespace

const BigInt& half() {
  static const BigInt* v = new BigInt(Order().Rsh(1));
  return *v;
}

const lattice& curveLattice() {
  static const lattice* l = new lattice{
      {{dec("147946756881789319000765030803803410728"),
        dec("147946756881789319010696353538189108491")},
       {dec("147946756881789319020627676272574806254"),
        dec("-147946756881789318990833708069417712965")}},
      {dec("147946756881789318990833708069417712965"),
       dec("147946756881789319010696353538189108491")},
      dec("43776485743678550444492811490514550177096728800832068687396408373151616991234"),
  };
  return *l;
}

void round(BigInt& num, const BigInt& denom) {
  BigInt r;
  mpz_fdiv_qr(num.mpz().get_mpz_t(), r.mpz().get_mpz_t(), num.mpz().get_mpz_t(),
              denom.mpz().get_mpz_t());
  if (r > half()) num += BigInt(1);
}

std::vector<BigInt> lattice::decompose(const BigInt& k) const {
  size_t n = inverse.size();
  std::vector<BigInt> c(n);
  for (size_t j = 0; j < n; ++j) {
    c[j] = k * inverse[j];
    round(c[j], det);
  }
  std::vector<BigInt> out(n);
  for (size_t i = 0; i < n; ++i) {
    // Twice the first basis vector lifts the parts above zero and keeps their value mod n, since a
    // basis vector counts as 0 there. For k = 0 both c are 0 and the parts are 2*vectors[0], not
    // (0, 0).
    out[i] = vectors[0][i] + vectors[0][i];
    for (size_t j = 0; j < n; ++j) out[i] -= c[j] * vectors[j][i];
  }
  out[0] += k;
  return out;
}

// Parts 5 (101) and 2 (010) give the digits 1, 2, 1. The parts must not be negative, and a digit
// has room for eight.
std::vector<uint8_t> lattice::Multi(const BigInt& k) const {
  std::vector<BigInt> parts = decompose(k);
  size_t bits = 0;
  for (const BigInt& p : parts) bits = std::max(bits, p.BitLen());
  std::vector<uint8_t> digits(bits);
  for (size_t i = 0; i < bits; ++i) {
    for (size_t j = 0; j < parts.size(); ++j)
      digits[i] |= static_cast<uint8_t>(parts[j].Bit(i) << j);
  }
  return digits;
}

}  // namespace state::crypto::bn256
