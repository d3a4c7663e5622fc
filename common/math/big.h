// 256-bit word helpers on BigInt: parsing with a 256-bit bound, the genesis
// file's hex-or-decimal text form, fixed-width byte output, wrap-around,
// two's-complement reading, modular exponentiation and byte extraction.
//
// In place and sharing (machine words are common::u256::Uint256 values; these
// helpers serve the code outside the machine that keeps integers as BigInt):
//   - U256(x) and Exp(base, e) take a non-const BigInt& and change it; the
//     caller must own that object.
//   - S256, BigMax and BigMin may hand back one of their arguments rather than
//     a new number. They return a reference: S256 returns x itself below 2^255
//     and otherwise writes x - 2^256 into a caller-supplied `spare` and returns
//     that; BigMax/BigMin return a reference to x or to y. The result is valid
//     as long as the argument it refers to; temporaries are refused at compile
//     time so the reference can never dangle.
//   - The shared constants tt255() ... tt63() are const objects built on first
//     use (Init() builds them at start-up) and never destroyed or written, so
//     any thread may read them at any time, exit included.
// Everything else returns a new value and leaves its arguments alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/errors/error.h"
#include "common/math/bigint.h"

namespace state::common::math {

// Width of one word of an integer's magnitude.
inline constexpr int wordBits = 64;
inline constexpr int wordBytes = 8;

// 2^255, 2^256, 2^256 - 1 (the 256-bit mask) and 2^63. Read-only, any thread.
const BigInt& tt255();
const BigInt& tt256();
const BigInt& tt256m1();
const BigInt& tt63();

// Builds the shared constants; part of the process's start-up work.
void Init();

// Reads s as an integer of at most 256 bits of magnitude. "" gives 0. "0x" or
// "0X" followed by at least one more character selects base 16 for the rest,
// otherwise the whole text is base 10. The digits may be preceded by one sign
// ("+" or "-") and nothing else is allowed (no blanks, no underscores), so
// "0x-5" is -5 while "-0x5" and "0x" fail. nullopt on any failure.
// Safe on any input; cost is bounded by the text length.
std::optional<BigInt> ParseBig256(std::string_view s);

// An arbitrary-precision integer with the genesis file's text forms. An absent
// value (nullopt) is what a missing field decodes to.
struct HexOrDecimal256 {
  std::optional<BigInt> value;

  // ParseBig256 of text. On failure returns
  // `invalid hex or decimal integer "<text, quoted with escapes>"` and leaves
  // value unchanged.
  errors::Error UnmarshalText(std::string_view text);
  // "%#x" of the value ("0x0" for zero and for an absent value, "-0x.." when negative).
  std::string MarshalText() const;
};

// a^b as a new integer; a negative b counts as 0 (gives 1).
// REQUIRES: the result fits in memory (|a| > 1 with a huge b does not).
BigInt BigPow(int64_t a, int64_t b);

// The magnitude of x big-endian, left-padded with zeros to n bytes when
// shorter and never cut when longer. The sign is ignored.
std::vector<uint8_t> PaddedBigBytes(const BigInt& x, size_t n);

// Writes the magnitude of x big-endian into the end of buf, a whole word (8
// bytes, leading zeros of the top word included) at a time, until the words or
// the buffer run out. Higher bytes that do not fit are dropped; positions in
// front of the written ones keep their content. The sign is ignored.
void ReadBits(const BigInt& x, std::span<uint8_t> buf);

// Reduces x modulo 2^256 in place (two's-complement and with the mask, so
// -1 becomes 2^256 - 1) and returns x.
BigInt& U256(BigInt& x);

// Reads x, a 256-bit unsigned value, as two's complement. Below 2^255 the
// result is x itself; otherwise spare is set to x - 2^256 and returned.
// REQUIRES: spare is not x.
const BigInt& S256(const BigInt& x, BigInt& spare);
BigInt& S256(BigInt& x, BigInt& spare);
const BigInt& S256(BigInt&& x, BigInt& spare) = delete;

// base^|exponent| mod 2^256 as a new integer. base is the working storage:
// it is squared (and wrapped) 64 times per word of the exponent, so afterwards
// it holds base^(2^(64w)) mod 2^256 for an exponent of w words; an exponent of
// 0 leaves it unchanged and gives 1.
BigInt Exp(BigInt& base, const BigInt& exponent);

// y when x < y, otherwise x (ties give x). The same object, not a copy.
const BigInt& BigMax(const BigInt& x, const BigInt& y);
const BigInt& BigMax(BigInt&& x, const BigInt& y) = delete;
const BigInt& BigMax(const BigInt& x, BigInt&& y) = delete;
// y when x > y, otherwise x (ties give x). The same object, not a copy.
const BigInt& BigMin(const BigInt& x, const BigInt& y);
const BigInt& BigMin(BigInt&& x, const BigInt& y) = delete;
const BigInt& BigMin(const BigInt& x, BigInt&& y) = delete;

// Byte n (0 = most significant) of the padlength-byte big-endian form of x's
// magnitude, read from the magnitude's words; 0 when n >= padlength or when the
// byte lies beyond the magnitude.
uint8_t Byte(const BigInt& x, size_t padlength, size_t n);

}  // namespace state::common::math
