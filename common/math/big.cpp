/*
 * Implements the 256-bit helpers directly on GMP integers. Parsing bounds the digit count before
 * GMP sees the text and the bit length afterwards. The wrap-around functions reduce by floor
 * remainder modulo 2^256, while ReadBits, Exp and Byte walk the magnitude limb by limb, least
 * significant first. The shared constants are function-local statics that Init touches once so
 * that later calls merely read them.
 */
#include "common/math/big.h"

#include <gmp.h>

#include <algorithm>
#include <cstring>

#include "common/errors/quote.h"

namespace state::common::math {

static_assert(GMP_LIMB_BITS == wordBits, "the word helpers read 64-bit limbs");

namespace {

// Built on first use and never destroyed, so readers on other threads never
// see one torn down at exit.
const BigInt& PowerOfTwo(size_t n) { return *new BigInt(BigInt(1).Lsh(n)); }

bool IsDigit(char c, int base) {
  if (c >= '0' && c <= '9') return true;
  if (base != 16) return false;
  return (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Significant digits of the largest magnitude the parser accepts, 2^256 - 1.
constexpr size_t kMaxHexDigits = 64;
// 2^256 - 1 has 78 decimal digits, but so do larger numbers, so this limit alone does not enforce
// the bound; ParseBig256 checks the bit length as well.
constexpr size_t kMaxDecimalDigits = 78;

}  // namespace

// PowerOfTwo allocates a new object per call; the static reference makes that happen once, and the
// language makes its initialisation thread-safe.
const BigInt& tt255() {
  static const BigInt& v = PowerOfTwo(255);
  return v;
}
const BigInt& tt256() {
  static const BigInt& v = PowerOfTwo(256);
  return v;
}
const BigInt& tt256m1() {
  static const BigInt& v = *new BigInt(BigInt(1).Lsh(256) - 1);
  return v;
}
const BigInt& tt63() {
  static const BigInt& v = PowerOfTwo(63);
  return v;
}

void Init() {
  (void)tt255();
  (void)tt256();
  (void)tt256m1();
  (void)tt63();
}

// The prefix is taken off before the sign. "0x-5" therefore gives -5, while "-0x5" stays in base
// 10 and fails at the 'x'.
std::optional<BigInt> ParseBig256(std::string_view s) {
  if (s.empty()) return BigInt(0);
  int base = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // Catches "0x", "+" and "-", which have no digits left.
  if (s.empty()) return std::nullopt;
  // mpz_set_str skips white space and takes a minus sign itself, so the characters are checked
  // here first; "+-5" fails at the second sign.
  for (char c : s) {
    if (!IsDigit(c, base)) return std::nullopt;
  }
  // Leading zeros do not count towards the digit limit, and a text of zeros alone gives 0 whatever
  // its sign.
  size_t first = s.find_first_not_of('0');
  if (first == std::string_view::npos) return BigInt(0);
  s.remove_prefix(first);
  // Refusing over-long digit strings here keeps huge inputs from ever reaching
  // the arbitrary-precision parser.
  if (s.size() > (base == 16 ? kMaxHexDigits : kMaxDecimalDigits)) return std::nullopt;
  // mpz_set_str needs a terminated string, which a string_view does not promise. The decimal limit
  // is the larger one, so the buffer fits both bases.
  char digits[kMaxDecimalDigits + 1];
  std::memcpy(digits, s.data(), s.size());
  digits[s.size()] = '\0';
  BigInt r;
  if (mpz_set_str(r.mpz().get_mpz_t(), digits, base) != 0) return std::nullopt;
  // Reached by decimal texts such as 78 nines; 64 hex digits cannot exceed 256 bits.
  if (r.BitLen() > 256) return std::nullopt;
  if (negative) mpz_neg(r.mpz().get_mpz_t(), r.mpz().get_mpz_t());
  return r;
}

errors::Error HexOrDecimal256::UnmarshalText(std::string_view text) {
  std::optional<BigInt> v = ParseBig256(text);
  if (!v) return errors::Errorf("invalid hex or decimal integer {}", errors::Quote(text));
  value = std::move(*v);
  return {};
}

std::string HexOrDecimal256::MarshalText() const {
  if (!value) return "0x0";
  return value->HexPrefixed();
}

BigInt BigPow(int64_t a, int64_t b) {
  BigInt r(1);
  // Must come before the cast below, which would turn a negative b into a huge exponent.
  if (b <= 0) return r;
  mpz_pow_ui(r.mpz().get_mpz_t(), BigInt(a).mpz().get_mpz_t(), static_cast<unsigned long>(b));
  return r;
}

std::vector<uint8_t> PaddedBigBytes(const BigInt& x, size_t n) {
  // Bits rounded up to bytes: 0x102 has 9 bits, so len is 2, and with n = 4 the result is 00 00 01
  // 02.
  size_t len = (x.BitLen() + 7) / 8;
  std::vector<uint8_t> out(std::max(len, n));
  if (len > 0) {
    mpz_export(out.data() + (out.size() - len), nullptr, 1, 1, 1, 0, x.mpz().get_mpz_t());
  }
  return out;
}

// Fills buf from its end backwards, lowest byte first. Zero has no limbs, so buf then stays
// entirely as it was.
void ReadBits(const BigInt& x, std::span<uint8_t> buf) {
  mpz_srcptr z = x.mpz().get_mpz_t();
  size_t words = mpz_size(z);
  size_t i = buf.size();
  for (size_t w = 0; w < words && i > 0; ++w) {
    mp_limb_t d = mpz_getlimbn(z, static_cast<mp_size_t>(w));
    for (int j = 0; j < wordBytes && i > 0; ++j) {
      buf[--i] = static_cast<uint8_t>(d);
      d >>= 8;
    }
  }
}

BigInt& U256(BigInt& x) {
  // The floor remainder by 2^256 is exactly the two's-complement and with the mask.
  mpz_fdiv_r_2exp(x.mpz().get_mpz_t(), x.mpz().get_mpz_t(), 256);
  return x;
}

const BigInt& S256(const BigInt& x, BigInt& spare) {
  if (x.Cmp(tt255()) < 0) return x;
  // For example, 2^256 - 1 becomes -1.
  mpz_sub(spare.mpz().get_mpz_t(), x.mpz().get_mpz_t(), tt256().mpz().get_mpz_t());
  return spare;
}

BigInt& S256(BigInt& x, BigInt& spare) {
  // The cast to const selects the other overload instead of calling this one again. Dropping const
  // from the result is valid because it refers to x or spare, both non-const here.
  return const_cast<BigInt&>(S256(static_cast<const BigInt&>(x), spare));
}

// Binary exponentiation from the lowest bit up. For 3^5 (binary 101) the result becomes 3, base
// goes 9, 81, and the last set bit gives 3 * 81 = 243. Reducing after each product keeps the
// operands within 256 bits. The exponent is read while base changes, so it must be a different
// object.
BigInt Exp(BigInt& base, const BigInt& exponent) {
  BigInt result(1);
  mpz_ptr r = result.mpz().get_mpz_t();
  mpz_ptr b = base.mpz().get_mpz_t();
  mpz_srcptr e = exponent.mpz().get_mpz_t();
  size_t words = mpz_size(e);
  for (size_t w = 0; w < words; ++w) {
    mp_limb_t word = mpz_getlimbn(e, static_cast<mp_size_t>(w));
    for (int i = 0; i < wordBits; ++i) {
      if (word & 1) {
        mpz_mul(r, r, b);
        mpz_fdiv_r_2exp(r, r, 256);
      }
      mpz_mul(b, b, b);
      mpz_fdiv_r_2exp(b, b, 256);
      word >>= 1;
    }
  }
  return result;
}

const BigInt& BigMax(const BigInt& x, const BigInt& y) { return x.Cmp(y) < 0 ? y : x; }

const BigInt& BigMin(const BigInt& x, const BigInt& y) { return x.Cmp(y) > 0 ? y : x; }

uint8_t Byte(const BigInt& x, size_t padlength, size_t n) {
  // Also keeps the subtraction below from wrapping around.
  if (n >= padlength) return 0;
  // Position counted from the least significant byte: with padlength 32, n = 31 gives 0, and n = 0
  // gives 31, the top byte of word 3.
  size_t pos = padlength - 1 - n;
  size_t word = pos / wordBytes;
  mpz_srcptr z = x.mpz().get_mpz_t();
  if (word >= mpz_size(z)) return 0;
  mp_limb_t d = mpz_getlimbn(z, static_cast<mp_size_t>(word));
  return static_cast<uint8_t>(d >> (8 * (pos % wordBytes)));
}

}  // namespace state::common::math
