/*
 * Checks fixed-width word arithmetic against the same operations on unbounded GMP integers. A
 * caller takes operands such as those of Boundaries, runs an entry of Ops on the words, runs its
 * model on the ModelOf images of the same operands, and compares the two after WordOf. The models
 * compute the exact mathematical result and reduce it modulo 2^256 only where it can leave the
 * word range. The tables are built on first use and stay constant afterwards.
 */
#include "common/u256/word_testing.h"

#include <gmp.h>

#include <algorithm>
#include <string_view>

#include "common/u256/arithmetic.h"
#include "common/u256/bitwise.h"
#include "common/u256/division.h"

namespace state::common::u256 {

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of Uint256
// rather than move into testing.
void PrintTo(const Uint256& x, std::ostream* os) {
  *os << "0x" << testing::ModelOf(x).Text(16);
}

namespace testing {

namespace {

using math::BigInt;

const BigInt& Two256() { return math::tt256(); }

BigInt Wrap(const BigInt& x) {
  BigInt r;
  // The floor variant matters for negative input: -1 becomes 2^256 - 1, the two's-complement
  // reading, where a truncating remainder would keep -1.
  mpz_fdiv_r_2exp(r.mpz().get_mpz_t(), x.mpz().get_mpz_t(), 256);  // non-negative residue
  return r;
}

BigInt FromBool(bool b) { return BigInt(b ? 1 : 0); }

// The signed reading, with the common::math helper.
BigInt Signed(const BigInt& x) {
  BigInt spare;
  return math::S256(x, spare);
}

// Shift amounts and indexes: the value, capped so that huge ones stay cheap.
size_t Amount(const BigInt& x, size_t cap) {
  // The comparison comes first, so Uint64 is reached only for values no larger than cap. Callers
  // pass a cap at which the result no longer depends on the exact amount.
  return x.Cmp(BigInt(static_cast<unsigned long>(cap))) > 0 ? cap : x.Uint64();
}

// Gives a two-operand function the three-operand signature that Op stores. The wrapped function is
// a template argument, so each instantiation is an ordinary function with nothing to capture.
template <Uint256 (*F)(const Uint256&, const Uint256&)>
Uint256 Two(const Uint256& a, const Uint256& b, const Uint256&) {
  return F(a, b);
}
template <bool (*F)(const Uint256&, const Uint256&)>
Uint256 Test2(const Uint256& a, const Uint256& b, const Uint256&) {
  return Uint256(F(a, b) ? 1 : 0);
}

}  // namespace

Uint256 Hex(std::string_view digits) {
  Uint256 x;
  size_t nibble = 0;
  // Walks from the last digit, so nibble counts up from the least significant one.
  for (size_t i = digits.size(); i-- > 0; ++nibble) {
    char c = digits[i];
    // Setting bit 0x20 folds upper case to lower: 'F' becomes 'f', giving 15. Characters are not
    // validated.
    uint64_t v = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
    // Sixteen digits fill a limb, so the 17th digit from the right has nibble 16 and lands in limb
    // 1 with shift 0.
    x[nibble / 16] |= v << (4 * (nibble % 16));
  }
  return x;
}

Uint256 Pow2(unsigned n) {
  Uint256 x;
  // For n = 200 this sets bit 8 of limb 3.
  x[n / 64] = 1ull << (n % 64);
  return x;
}

Uint256 Neg(uint64_t n) {
  BigInt m = -BigInt(static_cast<unsigned long>(n));
  return WordOf(m);
}

BigInt ModelOf(const Uint256& x) {
  mpz_class z = 0;
  // Goes from the top limb down, shifting what is already gathered by 64 bits before adding the
  // next limb.
  for (size_t i = Uint256::kLimbs; i-- > 0;) {
    z <<= 64;
    z += mpz_class(static_cast<unsigned long>(x[i]));
  }
  return BigInt(std::move(z));
}

Uint256 WordOf(const BigInt& x) {
  // The reduction has to come before the limbs are read, because mpz_getlimbn ignores the sign and
  // would give -1 as 1.
  BigInt w = Wrap(x);
  Uint256 r;
  // Limbs past the end of the GMP number read as 0, which fills the upper part of a small word.
  // The copy relies on GMP limbs being 64 bits wide.
  for (size_t i = 0; i < Uint256::kLimbs; ++i) r[i] = mpz_getlimbn(w.mpz().get_mpz_t(), i);
  return r;
}

const std::vector<Op>& Ops() {
  using B = const BigInt&;
  // The lambdas capture nothing, so they convert to the plain function pointers of Op. Signed
  // quotients and remainders go through Wrap because they may be negative, and because -2^255 / -1
  // gives 2^255, which wraps to the word of -2^255.
  static const std::vector<Op> ops = {
      {"ADD", 2, Two<Add>, [](B a, B b, B) { return Wrap(a + b); }},
      {"SUB", 2, Two<Sub>, [](B a, B b, B) { return Wrap(a - b); }},
      {"MUL", 2, Two<Mul>, [](B a, B b, B) { return Wrap(a * b); }},
      {"DIV", 2, Two<Div>, [](B a, B b, B) { return b.IsZero() ? BigInt(0) : a.Quo(b); }},
      {"SDIV", 2, Two<SDiv>,
       [](B a, B b, B) { return b.IsZero() ? BigInt(0) : Wrap(Signed(a).Quo(Signed(b))); }},
      {"MOD", 2, Two<Mod>, [](B a, B b, B) { return b.IsZero() ? BigInt(0) : a.Rem(b); }},
      {"SMOD", 2, Two<SMod>,
       [](B a, B b, B) { return b.IsZero() ? BigInt(0) : Wrap(Signed(a).Rem(Signed(b))); }},
      {"ADDMOD", 3, AddMod, [](B a, B b, B c) { return c.IsZero() ? BigInt(0) : (a + b).Rem(c); }},
      {"MULMOD", 3, MulMod, [](B a, B b, B c) { return c.IsZero() ? BigInt(0) : (a * b).Rem(c); }},
      {"EXP", 2, [](const Uint256& a, const Uint256& b, const Uint256&) { return Exp(a, b); },
       [](B a, B b, B) {
         BigInt base = a;  // consumed by the helper
         return math::Exp(base, b);
       }},
      {"SIGNEXTEND", 2, Two<SignExtend>,
       [](B a, B b, B) {
         // The low a + 1 bytes read as a signed number of that width.
         size_t i = Amount(a, 31);
         // From index 31 on the value already fills the word, so it is returned unchanged.
         if (i >= 31) return b;
         size_t width = 8 * (i + 1);
         BigInt low;
         mpz_fdiv_r_2exp(low.mpz().get_mpz_t(), b.mpz().get_mpz_t(), width);
         // A bit length equal to width means the sign bit is set. For index 0 and 0xff, width is 8
         // and low is 255, so it becomes 255 - 256 = -1 and wraps to all ones.
         if (low.BitLen() == width) low -= BigInt(1).Lsh(width);
         return Wrap(low);
       }},
      {"LT", 2, Test2<Lt>, [](B a, B b, B) { return FromBool(a < b); }},
      {"GT", 2, Test2<Gt>, [](B a, B b, B) { return FromBool(a > b); }},
      {"SLT", 2, Test2<Slt>, [](B a, B b, B) { return FromBool(Signed(a) < Signed(b)); }},
      {"SGT", 2, Test2<Sgt>, [](B a, B b, B) { return FromBool(Signed(a) > Signed(b)); }},
      {"EQ", 2, Test2<Eq>, [](B a, B b, B) { return FromBool(a == b); }},
      {"ISZERO", 1,
       [](const Uint256& a, const Uint256&, const Uint256&) { return Uint256(IsZero(a) ? 1 : 0); },
       [](B a, B, B) { return FromBool(a.IsZero()); }},
      {"AND", 2, Two<And>, [](B a, B b, B) { return a & b; }},
      {"OR", 2, Two<Or>, [](B a, B b, B) { return a | b; }},
      {"XOR", 2, Two<Xor>, [](B a, B b, B) { return a ^ b; }},
      {"NOT", 1, [](const Uint256& a, const Uint256&, const Uint256&) { return Not(a); },
       [](B a, B, B) { return Two256() - BigInt(1) - a; }},
      {"BYTE", 2, Two<Byte>,
       [](B a, B b, B) {
         size_t i = Amount(a, 32);
         return i >= 32 ? BigInt(0) : BigInt(static_cast<unsigned>(math::Byte(b, 32, i)));
       }},
      {"SHL", 2, Two<Shl>,
       [](B a, B b, B) {
         size_t n = Amount(a, 256);
         return n >= 256 ? BigInt(0) : Wrap(b.Lsh(n));
       }},
      {"SHR", 2, Two<Shr>, [](B a, B b, B) { return b.Rsh(Amount(a, 256)); }},
      // floor(x / 2^n), and n = 256 already gives -1 or 0 for any signed word.
      {"SAR", 2, Two<Sar>, [](B a, B b, B) { return Wrap(Signed(b).Rsh(Amount(a, 256))); }},
      {"BITLEN", 1,
       [](const Uint256& a, const Uint256&, const Uint256&) { return Uint256(BitLen(a)); },
       [](B a, B, B) { return BigInt(static_cast<unsigned long>(a.BitLen())); }},
      {"BYTELEN", 1,
       [](const Uint256& a, const Uint256&, const Uint256&) { return Uint256(ByteLen(a)); },
       [](B a, B, B) { return BigInt(static_cast<unsigned long>(a.Bytes().size())); }},
  };
  return ops;
}

const std::vector<Uint256>& Boundaries() {
  static const std::vector<Uint256> values = [] {
    // The values sit around limb and sign edges, where carries, borrows and quotient estimates
    // change course. Words with zero limbs between set ones, such as 2^128 + 1, exercise the
    // limb-skipping cases.
    std::vector<Uint256> v = {
        Uint256(0),     Uint256(1),     Uint256(2),      Uint256(3),
        Uint256(7),     Uint256(8),     Uint256(31),     Uint256(32),
        Uint256(255),   Uint256(256),   Pow2(63),        Uint256(~0ull),
        Pow2(64),       Pow2(127),      Pow2(128),       Sub(Pow2(255), Uint256(1)),
        Pow2(255),      Neg(2),         Neg(1),          Neg(3),
        Neg(7),         Neg(8),         Neg(256),        Add(Pow2(64), Uint256(1)),
        Pow2(192),      Uint256(~0ull, ~0ull, 0, 0),     Uint256(0, 0, 0, 1),
        Uint256(1, 0, 1, 0),
    };
    return v;
  }();
  return values;
}

}  // namespace testing
}  // namespace state::common::u256
