/*
 * Checks modular exponentiation pricing and results separately, calling RequiredGas and Run
 * directly with no gas charged between them. Most inputs come from one builder that puts three
 * claimed lengths before a free body, so a case can claim far more than it supplies. Prices are
 * compared with hand-worked numbers and results with fixed answers. A randomized test then repeats
 * the comparison against GMP, with the expected operands cut from a zero-extended copy of the
 * input.
 */
#include <gmp.h>
#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <vector>

#include "core/vm/contracts.h"
#include "core/vm/contracts_testing.h"
#include "testutil/alloc_counter.h"

namespace state::core::vm {
namespace {

using Bytes = std::vector<uint8_t>;

// The three 32-byte length fields, then body.
Bytes Input(const BigInt& baseLen, const BigInt& expLen, const BigInt& modLen,
            const Bytes& body = {}) {
  // Nothing ties the claimed lengths to the body's size. A length must fit 32 bytes, so it stays
  // below 2^256.
  Bytes in(96, 0);
  baseLen.FillBytes(std::span<uint8_t>(in.data(), 32));
  expLen.FillBytes(std::span<uint8_t>(in.data() + 32, 32));
  modLen.FillBytes(std::span<uint8_t>(in.data() + 64, 32));
  in.insert(in.end(), body.begin(), body.end());
  return in;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes r;
  for (const Bytes& p : parts) r.insert(r.end(), p.begin(), p.end());
  return r;
}

Bytes Cut(Bytes b, size_t n) {
  b.resize(n);
  return b;
}

BigInt Pow2(size_t n) { return BigInt(1).Lsh(n); }

class ModExpTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { InitForTest(); }
};

// With 64-byte operands the square, 4096, is used as it is. Exponent 0xff has its top bit at index
// 7, giving 4096 * 7 / 20 = 1433. Exponent 0x01 has index 0, but the factor is never below 1,
// giving 204. An exponent length of 2^64 adds (2^64 - 32) * 8 = 2^67 - 256, which still fits 64
// bits after the division by 20; 2^70 does not, so the price saturates.
TEST_F(ModExpTest, Gas) {
  const Bytes base64(64, 0x11), mod64(64, 0x22);
  const uint64_t max = std::numeric_limits<uint64_t>::max();
  const struct {
    const char* name;
    Bytes input;
    uint64_t gas;
  } cases[] = {
      {"no lengths", Input(0, 0, 0), 0},
      {"empty input", {}, 0},
      {"exponent 0xff", Input(64, 1, 64, Concat({base64, {0xff}, mod64})), 4096 * 7 / 20},
      {"exponent 0x01", Input(64, 1, 64, Concat({base64, {0x01}, mod64})), 4096 / 20},
      // The exponent lies past the end of the input: its head reads as zero.
      {"exponent missing", Input(64, 1, 64, base64), 204},
      // 100 bytes: 100^2/4 + 96*100 - 3072 = 9028; msb 0.
      {"middle band", Input(100, 1, 1, Bytes(100, 1)), 9028 / 20},
      // 2000 bytes: 2000^2/16 + 480*2000 - 199680 = 1010320.
      {"top band", Input(1, 1, 2000, {1, 1}), 1010320 / 20},
      // 40-byte exponent: 8 * 8 + msb of its first 32 bytes (0x80.. -> 255).
      {"long exponent", Input(1, 40, 1, Concat({{2}, {0x80}, Bytes(39, 0), {5}})),
       (8 * 8 + 255) / 20},
      {"long exponent zero head", Input(1, 40, 32, Concat({{2}, Bytes(32, 0), {1}})),
       1024 * 64 / 20},
      // Only the first 32 bytes of the rest after the base count.
      {"head window", Input(0, 33, 64, Concat({Bytes(32, 0), {0xff}})), 4096 * 8 / 20},
      {"expLen 2^70", Input(1, Pow2(70), 0), max},
      {"expLen 2^64", Input(1, Pow2(64), 0), uint64_t((Pow2(67) - 256).Div(20).Uint64())},
      {"modLen 2^200", Input(0, 0, Pow2(200)), max},
      {"baseLen 2^255", Input(Pow2(255), 0, 0), max},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bigModExp().RequiredGas(c.input), c.gas) << c.name;
  }
}

// Claimed lengths never size what pricing reads or allocates.
TEST_F(ModExpTest, GasAllocatesNothingSizedByTheClaims) {
  // The 64 body bytes are fewer than the claimed base, so no exponent byte is read. The square of
  // 2^40 alone puts the price past 64 bits.
  const Bytes input = Input(Pow2(40), Pow2(40), Pow2(40), Bytes(64, 0xff));
  uint64_t gas = 0;
  const auto stats = testutil::CountAllocations([&] { gas = bigModExp().RequiredGas(input); });
  EXPECT_EQ(gas, std::numeric_limits<uint64_t>::max());
  EXPECT_LT(stats.largest, 256u);
}

// The modulus must not be zero, since mpz_powm divides by it; callers test for that first.
BigInt PowMod(const BigInt& b, const BigInt& e, const BigInt& m) {
  BigInt r;
  mpz_powm(r.mpz().get_mpz_t(), b.mpz().get_mpz_t(), e.mpz().get_mpz_t(), m.mpz().get_mpz_t());
  return r;
}

TEST_F(ModExpTest, EdgeResults) {
  const struct {
    const char* name;
    Bytes input;
    // The answer is modLen bytes, big-endian and padded on the left. In "short modulus" the one
    // byte given, 1, is the high byte of two, so the modulus is 256 and 3^3 = 27 is unreduced. In
    // "base only" the modulus reads as zero, which yields zeros and no error.
    Bytes want;
  } cases[] = {
      {"all lengths 0", Input(0, 0, 0), {}},
      {"modLen 0", Input(3, 1, 0, {1, 2, 3, 4}), {}},
      {"modulus 0", Input(1, 1, 3, {5, 2, 0, 0, 0}), {0, 0, 0}},
      {"modulus 1", Input(1, 1, 2, {5, 2, 0, 1}), {0, 0}},
      {"exponent 0", Input(1, 0, 3, {5, 0, 0, 7}), {0, 0, 1}},
      {"padded result", Input(1, 1, 4, {3, 2, 0, 0, 0, 100}), {0, 0, 0, 9}},
      // The modulus runs past the input: its missing bytes read as zero.
      {"short modulus", Input(1, 1, 2, {3, 3, 1}), {0, 27}},
      {"base only", Input(1, 1, 1, {3}), {0}},
      {"extra input", Input(1, 1, 1, {3, 3, 5, 9, 9, 9}), {2}},
      // The modulus length field cut short: its last byte reads as zero.
      {"header cut short", Cut(Input(1, 1, 1), 95), {}},
      // Lengths above 64 bits are cut to their low 64 bits.
      {"cut exponent length", Input(1, Pow2(64) + 1, 1, {3, 3, 5}), {2}},
  };
  for (const auto& c : cases) {
    const PrecompiledOutput out = bigModExp().Run(c.input);
    EXPECT_FALSE(out.err) << c.name;
    EXPECT_EQ(out.output, c.want) << c.name;
  }
}

// Random operands, some cut short by the end of the input, against GMP on
// the zero-extended fields.
TEST_F(ModExpTest, MatchesPowmOnRandomInputs) {
  // The seed differs on each run; the trace prints it on failure so that the run can be repeated.
  const uint64_t seed = std::random_device()();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937_64 rng(seed);
  auto bytes = [&](size_t n) {
    Bytes b(n);
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    if (n > 0 && rng() % 4 == 0) b[0] = 0;  // leading zeros in a field
    return b;
  };
  for (int i = 0; i < 400; ++i) {
    // Zero lengths are possible, and exponents reach 39 bytes.
    const size_t baseLen = rng() % 70, expLen = rng() % 40, modLen = rng() % 70;
    const Bytes base = bytes(baseLen), exp = bytes(expLen);
    Bytes mod = bytes(modLen);
    if (modLen > 0 && rng() % 10 == 0) std::fill(mod.begin(), mod.end(), 0);
    // Modulus 1 makes every result zero. It is drawn after the zero modulus and overrides it when
    // both come up.
    if (modLen > 0 && rng() % 10 == 0) {
      std::fill(mod.begin(), mod.end(), 0);
      mod.back() = 1;
    }
    Bytes input = Input(baseLen, expLen, modLen, Concat({base, exp, mod}));
    // The new size lies between 96 and the full size, so the cut may fall anywhere in the operands
    // but leaves the length fields whole.
    if (rng() % 3 == 0) input.resize(96 + rng() % (input.size() - 95));
    Bytes full = input;
    // Puts the dropped bytes back as zeros, which is how the contract must read them.
    full.resize(96 + baseLen + expLen + modLen, 0);
    const BigInt b = BigInt::FromBytes(std::span(full).subspan(96, baseLen));
    const BigInt e = BigInt::FromBytes(std::span(full).subspan(96 + baseLen, expLen));
    const BigInt m = BigInt::FromBytes(std::span(full).subspan(96 + baseLen + expLen, modLen));
    Bytes want(modLen, 0);
    // A zero modulus leaves the expected output at modLen zero bytes.
    if (!m.IsZero()) PowMod(b, e, m).FillBytes(want);
    const PrecompiledOutput out = bigModExp().Run(input);
    EXPECT_FALSE(out.err);
    ASSERT_EQ(out.output, want) << "lengths " << baseLen << " " << expLen << " " << modLen
                                << ", input " << input.size() << " bytes";
  }
}

}  // namespace
}  // namespace state::core::vm
