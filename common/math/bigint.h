// BigInt: an arbitrary-precision signed integer with value semantics.
//
// Balances, difficulties, gas prices and EVM words are BigInts. The value is
// held by GMP; copying a BigInt copies the number. Operations that the rest of
// the system describes as changing their argument in place take a BigInt& and
// say so in their comment; everything else returns a new value.
#pragma once

#include <gmpxx.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace state::common::math {

class BigInt {
 public:
  BigInt() = default;
  BigInt(int v) : v_(static_cast<long>(v)) {}  // NOLINT: integers convert implicitly
  BigInt(long v) : v_(v) {}                    // NOLINT
  BigInt(long long v) : v_(static_cast<long>(v)) {}  // NOLINT
  BigInt(unsigned v) : v_(static_cast<unsigned long>(v)) {}  // NOLINT
  BigInt(unsigned long v) : v_(v) {}                         // NOLINT
  BigInt(unsigned long long v) : v_(static_cast<unsigned long>(v)) {}  // NOLINT
  explicit BigInt(const mpz_class& v) : v_(v) {}
  explicit BigInt(mpz_class&& v) : v_(std::move(v)) {}

  // The non-negative number whose big-endian bytes are b (empty gives 0).
  static BigInt FromBytes(std::span<const uint8_t> b);
  // Parses text in the given base (2..62, or 0 to take a 0x/0b/0 prefix), with
  // an optional leading '-'. Returns nullopt for malformed text.
  static std::optional<BigInt> FromString(std::string_view text, int base);

  // Minimal big-endian bytes of the magnitude (zero gives no bytes).
  std::vector<uint8_t> Bytes() const;
  // Writes the low-order len(out) bytes of the magnitude into out, big-endian,
  // zero-filling on the left.
  void FillBytes(std::span<uint8_t> out) const;

  int Sign() const { return sgn(v_); }
  bool IsZero() const { return sgn(v_) == 0; }
  // Number of bits of the magnitude (0 for zero).
  size_t BitLen() const;
  // Bit i of the magnitude... of the two's-complement form for negative values.
  unsigned Bit(size_t i) const { return mpz_tstbit(v_.get_mpz_t(), i); }
  bool IsUint64() const { return sgn(v_) >= 0 && BitLen() <= 64; }
  bool IsInt64() const;
  // Low 64 bits of the magnitude (the value when IsUint64()).
  uint64_t Uint64() const;
  int64_t Int64() const;

  // -1, 0 or +1.
  int Cmp(const BigInt& o) const {
    int c = cmp(v_, o.v_);
    return (c > 0) - (c < 0);
  }
  int CmpAbs(const BigInt& o) const {
    int c = mpz_cmpabs(v_.get_mpz_t(), o.v_.get_mpz_t());
    return (c > 0) - (c < 0);
  }

  // Decimal text with an optional leading '-'.
  std::string String() const { return v_.get_str(10); }
  // Digits in the given base, lower case, '-' for negative, no prefix.
  std::string Text(int base) const { return v_.get_str(base); }
  // "%#x": "0x" + lower-case digits without leading zeros, "-" before "0x" when negative.
  std::string HexPrefixed() const;

  BigInt Abs() const { return BigInt(mpz_class(abs(v_))); }
  BigInt Neg() const { return BigInt(mpz_class(-v_)); }

  friend BigInt operator+(const BigInt& a, const BigInt& b) { return BigInt(mpz_class(a.v_ + b.v_)); }
  friend BigInt operator-(const BigInt& a, const BigInt& b) { return BigInt(mpz_class(a.v_ - b.v_)); }
  friend BigInt operator*(const BigInt& a, const BigInt& b) { return BigInt(mpz_class(a.v_ * b.v_)); }
  friend BigInt operator-(const BigInt& a) { return a.Neg(); }
  BigInt& operator+=(const BigInt& b) { v_ += b.v_; return *this; }
  BigInt& operator-=(const BigInt& b) { v_ -= b.v_; return *this; }
  BigInt& operator*=(const BigInt& b) { v_ *= b.v_; return *this; }

  // Truncated division and remainder (sign of the remainder follows a). REQUIRES: b != 0.
  BigInt Quo(const BigInt& b) const;
  BigInt Rem(const BigInt& b) const;
  // Euclidean division and modulus (modulus always >= 0). REQUIRES: b != 0.
  BigInt Div(const BigInt& b) const;
  BigInt Mod(const BigInt& b) const;

  BigInt Lsh(size_t n) const;
  BigInt Rsh(size_t n) const;  // arithmetic shift (rounds toward -inf)
  friend BigInt operator&(const BigInt& a, const BigInt& b) { return BigInt(mpz_class(a.v_ & b.v_)); }
  friend BigInt operator|(const BigInt& a, const BigInt& b) { return BigInt(mpz_class(a.v_ | b.v_)); }
  friend BigInt operator^(const BigInt& a, const BigInt& b) { return BigInt(mpz_class(a.v_ ^ b.v_)); }
  BigInt Not() const { return BigInt(mpz_class(~v_)); }  // -x - 1

  friend bool operator==(const BigInt& a, const BigInt& b) { return cmp(a.v_, b.v_) == 0; }
  friend auto operator<=>(const BigInt& a, const BigInt& b) { return a.Cmp(b) <=> 0; }

  const mpz_class& mpz() const { return v_; }
  mpz_class& mpz() { return v_; }

 private:
  mpz_class v_;
};

}  // namespace state::common::math
