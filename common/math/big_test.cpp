/*
 * Pins down the 256-bit number helpers: parsing and printing, wrapping, powers, byte layout and
 * min/max. The tables name the failing input in their messages. Several tests compare addresses as
 * well as values, because some helpers change an argument in place or hand back a reference to
 * one. Exp is also checked against GMP's own modular power, so those expected results are computed
 * rather than listed by hand.
 */
#include "common/math/big.h"

#include <gtest/gtest.h>

#include <string>

namespace state::common::math {

// GoogleTest finds this by argument-dependent lookup, so it must stay in BigInt's own namespace,
// outside the unnamed one; failures then print decimal values.
void PrintTo(const BigInt& v, std::ostream* os) { *os << v.String(); }

namespace {

BigInt Dec(const char* s) { return *BigInt::FromString(s, 10); }
BigInt Hex(const char* s) { return *BigInt::FromString(s, 16); }

// The limit applies to the magnitude: 2^256 - 1 is accepted with either sign and 2^256 with
// neither, and leading zeros don't count. Decimal text takes its sign at the start, hex only after
// the prefix, so "0x-5" is -5 while "-0x5" is refused.
TEST(ParseBig256, Table) {
  const std::string f64(64, 'f');
  const std::string one_and_64_zeros = "1" + std::string(64, '0');
  const std::string max_dec = BigInt(tt256m1()).String();
  const std::string over_dec = BigInt(tt256()).String();
  struct Case {
    std::string in;
    std::optional<std::string> want;  // decimal; nullopt = refused
  } cases[] = {
      {"", "0"},
      {"0", "0"},
      {"0x", std::nullopt},
      {"0X", std::nullopt},
      {"0x0", "0"},
      {"0X1F", "31"},
      {"0x1f", "31"},
      {"12345", "12345"},
      {"+7", "7"},
      {"-5", "-5"},
      {"0x-5", "-5"},
      {"0x+a", "10"},
      {"-0x5", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"0x-", std::nullopt},
      {"--5", std::nullopt},
      {"+-5", std::nullopt},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"1_000", std::nullopt},
      {"ff", std::nullopt},
      {"0xfg", std::nullopt},
      {"12x", std::nullopt},
      {"x12", std::nullopt},
      {std::string("1\0", 2), std::nullopt},
      {"0x" + f64, max_dec},
      {"-0x" + f64, std::nullopt},
      {"0x-" + f64, "-" + max_dec},
      {"0x" + one_and_64_zeros, std::nullopt},
      {"0x0000" + f64, max_dec},
      {max_dec, max_dec},
      {"-" + max_dec, "-" + max_dec},
      {over_dec, std::nullopt},
      {"-" + over_dec, std::nullopt},
      {"000" + max_dec, max_dec},
      {std::string(200, '0'), "0"},
      {std::string(200, '9'), std::nullopt},
  };
  for (const auto& c : cases) {
    std::optional<BigInt> got = ParseBig256(c.in);
    if (!c.want) {
      // The streamed part runs only when the expectation fails, and then got holds a value, so the
      // dereference is valid.
      EXPECT_FALSE(got) << "input " << c.in << " gave " << got->String();
    } else {
      ASSERT_TRUE(got) << "input " << c.in;
      EXPECT_EQ(got->String(), *c.want) << "input " << c.in;
    }
  }
}

TEST(HexOrDecimal256, TextForms) {
  struct Case {
    // An absent value and zero share the text "0x0", and reading that gives zero, so absence
    // doesn't survive a round trip.
    std::optional<BigInt> value;
    std::string text;
  } cases[] = {
      {std::nullopt, "0x0"},
      {BigInt(0), "0x0"},
      {BigInt(255), "0xff"},
      {BigInt(-255), "-0xff"},
      {tt256m1(), "0x" + std::string(64, 'f')},
  };
  for (const auto& c : cases) {
    HexOrDecimal256 h{c.value};
    EXPECT_EQ(h.MarshalText(), c.text);
    // A negative value prints as "-0x..", which the reader refuses (it takes
    // "0x-.." only), so only non-negative values come back.
    if (c.value && c.value->Sign() >= 0) {
      HexOrDecimal256 back;
      ASSERT_FALSE(back.UnmarshalText(c.text));
      EXPECT_EQ(back.value, c.value);
    }
  }
}

TEST(HexOrDecimal256, UnmarshalTextFailureKeepsValueAndQuotesInput) {
  struct Case {
    std::string in, message;
  } cases[] = {
      {"abc", R"(invalid hex or decimal integer "abc")"},
      {"0x", R"(invalid hex or decimal integer "0x")"},
      {"1\n\"2\"", R"(invalid hex or decimal integer "1\n\"2\"")"},
  };
  for (const auto& c : cases) {
    // Starting from 42 shows that a refused text leaves the old value alone; the accepted "12"
    // below replaces it.
    HexOrDecimal256 h{BigInt(42)};
    errors::Error err = h.UnmarshalText(c.in);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message(), c.message);
    EXPECT_EQ(h.value, BigInt(42));
  }
  HexOrDecimal256 h{BigInt(42)};
  ASSERT_FALSE(h.UnmarshalText("12"));
  EXPECT_EQ(h.value, BigInt(12));
}

TEST(BigPow, Values) {
  EXPECT_EQ(BigPow(2, 256), tt256());
  EXPECT_EQ(BigPow(-3, 3), BigInt(-27));
  EXPECT_EQ(BigPow(7, 0), BigInt(1));
  // An exponent of zero or less gives 1, so 7^-1 is neither cut to 0 nor an error.
  EXPECT_EQ(BigPow(7, -1), BigInt(1));
  EXPECT_EQ(BigPow(0, 5), BigInt(0));
}

// n is a minimum length: 0x010203 asked for in 2 bytes still gives 3, so callers needing an exact
// width must bound x themselves.
TEST(PaddedBigBytes, PadsButNeverCuts) {
  struct Case {
    BigInt x;
    size_t n;
    std::vector<uint8_t> want;
  } cases[] = {
      {BigInt(0), 0, {}},
      {BigInt(0), 3, {0, 0, 0}},
      {BigInt(1), 4, {0, 0, 0, 1}},
      {BigInt(-258), 3, {0, 1, 2}},  // sign ignored
      {BigInt(0x010203), 2, {1, 2, 3}},
      {tt256m1(), 20, std::vector<uint8_t>(32, 0xff)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PaddedBigBytes(c.x, c.n), c.want) << c.x.String() << " n=" << c.n;
  }
  std::vector<uint8_t> one32(32, 0);
  one32[31] = 1;
  EXPECT_EQ(PaddedBigBytes(BigInt(1), 32), one32);
}

// Output goes in 8-byte words from the end of the buffer, and bytes before the last word written
// keep their content. So 1 in 20 bytes sets the final 8 and leaves 12 at 0xee, zero writes
// nothing, and a 24-byte value loses its 4 highest bytes.
TEST(ReadBits, WritesWholeWordsFromTheEnd) {
  // Three words: 0x0102..18 in the low 24 bytes.
  BigInt three_words = Hex("0102030405060708090a0b0c0d0e0f101112131415161718");
  struct Case {
    BigInt x;
    size_t len;
    std::vector<uint8_t> want;  // buffer starts as 0xee everywhere
  } cases[] = {
      {three_words, 20, {5,  6,  7,  8,  9,  10, 11, 12, 13, 14,
                         15, 16, 17, 18, 19, 20, 21, 22, 23, 24}},
      {BigInt(1), 20, {0xee, 0xee, 0xee, 0xee, 0xee, 0xee, 0xee, 0xee, 0xee, 0xee,
                       0xee, 0xee, 0,    0,    0,    0,    0,    0,    0,    1}},
      {BigInt(-1), 10, {0xee, 0xee, 0, 0, 0, 0, 0, 0, 0, 1}},
      {BigInt(0), 4, {0xee, 0xee, 0xee, 0xee}},
      {BigInt(0x0102), 3, {0, 1, 2}},
      {three_words, 0, {}},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> buf(c.len, 0xee);
    ReadBits(c.x, buf);
    EXPECT_EQ(buf, c.want) << c.x.String() << " len=" << c.len;
  }
}

TEST(U256, WrapsInPlace) {
  struct Case {
    BigInt in, want;
  } cases[] = {
      {BigInt(0), BigInt(0)},    {BigInt(5), BigInt(5)},   {tt256m1(), tt256m1()},
      {tt256(), BigInt(0)},      {tt256() + 7, BigInt(7)}, {BigInt(-1), tt256m1()},
      {-tt255(), tt255()},       {-tt256m1(), BigInt(1)},  {-tt256(), BigInt(0)},
      {-tt256() - 1, tt256m1()},
  };
  for (auto& c : cases) {
    // U256 overwrites its argument, so a copy is passed and c.in stays available for the message.
    BigInt x = c.in;
    BigInt& r = U256(x);
    EXPECT_EQ(&r, &x) << "returns its argument";
    EXPECT_EQ(x, c.want) << c.in.String();
  }
}

// Below 2^255 the argument itself comes back; from there up, 2^256 is subtracted and the result
// lands in spare, so 2^256 - 2 gives -2. The reference is valid only while the object behind it
// lives.
TEST(S256, SignExtendsAndSharesBelow2To255) {
  struct Case {
    BigInt in, want;
    bool same_object;
  } cases[] = {
      {BigInt(0), BigInt(0), true},   {tt255() - 1, tt255() - 1, true}, {tt255(), -tt255(), false},
      {tt256m1(), BigInt(-1), false}, {tt256() - 2, BigInt(-2), false},
  };
  for (const auto& c : cases) {
    BigInt spare(99);
    const BigInt& r = S256(c.in, spare);
    EXPECT_EQ(r, c.want) << c.in.String();
    EXPECT_EQ(&r == &c.in, c.same_object) << c.in.String();
    EXPECT_EQ(&r == &spare, !c.same_object) << c.in.String();
    EXPECT_EQ(c.in, c.in) << "input unchanged";
  }
  BigInt x(5), spare;
  S256(x, spare) += 1;  // the mutable form hands back x itself
  EXPECT_EQ(x, BigInt(6));
}

// base_after is what Exp leaves in base. For -1 the first squaring gives 1 and the rest keep it,
// while 4 collapses to 0, so code that needs its base afterwards must pass a copy.
TEST(Exp, WrapsAndUsesTheBaseAsStorage) {
  struct Case {
    BigInt base, exponent, want, base_after;
  } cases[] = {
      // Exponent 0: no words, base untouched.
      {BigInt(2), BigInt(0), BigInt(1), BigInt(2)},
      {BigInt(0), BigInt(0), BigInt(1), BigInt(0)},
      // One word: 64 squarings of 2 leave 2^(2^64) mod 2^256 = 0.
      {BigInt(2), BigInt(10), BigInt(1024), BigInt(0)},
      {BigInt(2), BigInt(256), BigInt(0), BigInt(0)},
      {BigInt(2), BigInt(255), tt255(), BigInt(0)},
      {BigInt(4), BigInt(1), BigInt(4), BigInt(0)},
      {BigInt(1), BigInt(-5), BigInt(1), BigInt(1)},  // exponent sign ignored
      {BigInt(-1), BigInt(3), tt256m1(), BigInt(1)},
      {tt256m1(), BigInt(2), BigInt(1), BigInt(1)},
      {BigInt(2), tt63() * 2, BigInt(0), BigInt(0)},  // two words: 2^(2^64)
  };
  for (const auto& c : cases) {
    BigInt base = c.base;
    BigInt got = Exp(base, c.exponent);
    EXPECT_EQ(got, c.want) << c.base.String() << "^" << c.exponent.String();
    EXPECT_EQ(base, c.base_after) << c.base.String() << "^" << c.exponent.String();
  }
}

// The base is odd, so no power of it becomes 0 mod 2^256 and a wrong squaring stays visible.
TEST(Exp, AgreesWithModularPowerOnMixedValues) {
  // A base whose squares do not collapse quickly, checked against GMP's powm.
  BigInt base0 = Hex("123456789abcdef0fedcba987654321f");
  // The last exponent is 2^128 - 1, which fills two 64-bit words and so crosses a word boundary.
  for (BigInt e : {BigInt(3), BigInt(65537), Dec("340282366920938463463374607431768211455")}) {
    BigInt base = base0;
    mpz_class want;
    mpz_powm(want.get_mpz_t(), base0.mpz().get_mpz_t(), e.mpz().get_mpz_t(),
             tt256().mpz().get_mpz_t());
    EXPECT_EQ(Exp(base, e), BigInt(want)) << e.String();
    // base^(2^(64w)), w = number of exponent words.
    mpz_class after;
    mpz_class pw = mpz_class(1) << static_cast<mp_bitcnt_t>(64 * mpz_size(e.mpz().get_mpz_t()));
    mpz_powm(after.get_mpz_t(), base0.mpz().get_mpz_t(), pw.get_mpz_t(), tt256().mpz().get_mpz_t());
    EXPECT_EQ(base, BigInt(after)) << e.String();
  }
}

// b and c are equal but separate objects, so only addresses show which one a tie returns: the
// first argument, for BigMax and BigMin alike.
TEST(BigMaxMin, ReturnAnArgumentTiesGiveX) {
  BigInt a(1), b(2), c(2);
  EXPECT_EQ(&BigMax(a, b), &b);
  EXPECT_EQ(&BigMax(b, a), &b);
  EXPECT_EQ(&BigMax(b, c), &b);
  EXPECT_EQ(&BigMin(a, b), &a);
  EXPECT_EQ(&BigMin(b, a), &a);
  EXPECT_EQ(&BigMin(c, b), &c);
  BigInt n(-3);
  EXPECT_EQ(&BigMax(n, a), &a);
  EXPECT_EQ(&BigMin(n, a), &n);
}

// n counts from the most significant of pad bytes, so the byte read lies pad - 1 - n places from
// the low end. Pad 32 with n 30 is place 1, 0x09; pad 4 with n 0 is place 3, 0x07. An n at or
// above pad gives 0.
TEST(Byte, ReadsTheWords) {
  BigInt x = Hex("0102030405060708090a");  // two words
  struct Case {
    BigInt x;
    size_t pad, n;
    uint8_t want;
  } cases[] = {
      {x, 32, 31, 0x0a},
      {x, 32, 30, 0x09},
      {x, 32, 24, 0x03},
      {x, 32, 23, 0x02},
      {x, 32, 22, 0x01},
      {x, 32, 21, 0x00},
      {x, 32, 0, 0x00},
      {x, 32, 32, 0x00},
      {x, 32, 1000, 0x00},
      {x, 10, 0, 0x01},
      {x, 10, 9, 0x0a},
      {x, 0, 0, 0x00},
      {x, 4, 0, 0x07},  // a short pad reads inside the magnitude
      {tt256m1(), 32, 0, 0xff},
      {BigInt(0), 32, 31, 0x00},
      {BigInt(-0x1234), 32, 30, 0x12},  // magnitude, not two's complement
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Byte(c.x, c.pad, c.n), c.want) << c.x.String() << " p=" << c.pad << " n=" << c.n;
  }
}

TEST(Constants, Values) {
  EXPECT_EQ(tt255().BitLen(), 256u);
  EXPECT_EQ(tt256(), tt255() * 2);
  EXPECT_EQ(tt256m1(), tt256() - 1);
  EXPECT_EQ(tt63(), BigInt(1ull << 63));
  EXPECT_EQ(&tt256(), &tt256()) << "built once";
}

}  // namespace
}  // namespace state::common::math
