/*
 * Checks both key derivations against published RFC vectors and then their parameter checks
 * against default, lowered and removed limits. The vectors run under the default KDFLimits, so
 * they also show that those caps admit them. The bounds tests compare exact messages, with an
 * empty one standing for success, and place cases at a cap and just past it.
 */
#include "accounts/keystore/kdf.h"

#include <gtest/gtest.h>

#include <string>

#include "common/bytes.h"

namespace state::accounts::keystore {
namespace {

// Only views the characters, so the string behind s must outlive the span. The tests pass literals
// or members of their case tables, which do.
std::span<const uint8_t> Bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// RFC 7914, section 12 (the fourth vector needs 1 GiB and is left out).
TEST(ScryptTest, RFC7914Vectors) {
  struct Case {
    std::string password, salt;
    int64_t N, r, p;
    std::string want;
  };
  // The first case has an empty password and salt, the input for which NonNull supplies a pointer.
  // The second has p = 16, exactly the default cap. The third needs 128·16384·8 bytes, which is 16
  // MiB.
  const Case cases[] = {
      {"", "", 16, 1, 1,
       "77d6576238657b203b19ca42c18a0497f16b4844e3074ae8dfdffa3fede21442fcd0069ded0948f8326a753a0fc81f17e8"
       "d3e0fb2e0d3628cf35e20c38d18906"},
      {"password", "NaCl", 1024, 8, 16,
       "fdbabe1c9d3472007856e7190d01e9fe7c6ad7cbc8237830e77376634b3731622eaf30d92e22a3886ff109279d9830dac7"
       "27afb94a83ee6d8360cbdfa2cc0640"},
      {"pleaseletmein", "SodiumChloride", 16384, 8, 1,
       "7023bdcb3afd7348461c06cd81fd38ebfda8fbba904f8e3ea9b543f6545da1f2d5432955613f0fcf62d49705242a9af9e6"
       "1e85dc0d651e40dfcf017b45575887"},
  };
  for (const Case& c : cases) {
    // 64 bytes, to match the 128 hex digits of each expected value.
    auto [dk, err] = Scrypt(Bytes(c.password), Bytes(c.salt), c.N, c.r, c.p, 64, KDFLimits());
    ASSERT_FALSE(err) << c.password << ": " << err.Message();
    EXPECT_EQ(common::Bytes2Hex(dk.span()), c.want) << c.password;
  }
}

TEST(ScryptTest, ParametersAreCheckedBeforeAnyWork) {
  KDFLimits small;
  // The caps are 2^20 bytes, p up to 4 and N·r·p up to 2^13. N = 1024, r = 8 needs exactly 2^20
  // bytes and 2^13 work, so it passes at both. N = 512, r = 4, p = 4 again gives 2^13 work;
  // doubling N fails on work alone, as its memory is only 2^19 bytes.
  small.MaxScryptMemory = 1 << 20;
  small.MaxScryptP = 4;
  small.MaxScryptWork = 1 << 13;
  // With each cap at its maximum, only the fixed bounds can refuse a case: r·p = 2^15·2^15 reaches
  // 2^30, and N = 2^62 with r = 8 would need 2^72 bytes.
  constexpr KDFLimits kNone{UINT64_MAX, UINT64_MAX, UINT64_MAX, UINT64_MAX};
  struct Case {
    int64_t N, r, p;
    // A reference, so the limits objects are declared before the table and must outlive it.
    const KDFLimits& limits;
    std::string want;  // "" for success
  };
  const std::string n = "scrypt: N must be > 1 and a power of 2";
  const std::string large = "scrypt: parameters are too large";
  const KDFLimits standard;
  // Among the default-cap cases, N = 2^21 with r = 8 needs 2^31 bytes, p = 17 is one past its cap,
  // and N = 2^19, r = 8, p = 16 fails on work alone. The refused cases return before a buffer is
  // allocated, so even the huge ones finish at once.
  const Case cases[] = {
      {1000, 8, 1, standard, n},
      {1, 8, 1, standard, n},
      {0, 8, 1, standard, n},
      {-16, 8, 1, standard, n},
      {16, 0, 1, standard, "scrypt: r must be at least 1, not 0"},
      {16, -1, 1, standard, "scrypt: r must be at least 1, not -1"},
      {16, 8, 0, standard, "scrypt: p must be at least 1, not 0"},
      // The default caps: 1 GiB of 128·N·r, p up to 16, N·r·p up to 2^25.
      {int64_t{1} << 21, 8, 1, standard, large},
      {16, 8, 17, standard, large},
      {int64_t{1} << 19, 8, 16, standard, large},
      {int64_t{1} << 62, 8, 1, standard, large},
      // Beyond any cap, the algorithm's own bound on r·p and the address space.
      {16, 1 << 15, 1 << 15, kNone, large},
      {int64_t{1} << 62, 8, 1, kNone, large},
      // Lowered caps, at and just past each.
      {1024, 8, 1, small, ""},
      {2048, 8, 1, small, large},
      {16, 8, 5, small, large},
      {512, 4, 4, small, ""},
      {1024, 4, 4, small, large},
  };
  for (const Case& c : cases) {
    auto [dk, err] = Scrypt(Bytes("pw"), Bytes("salt"), c.N, c.r, c.p, 32, c.limits);
    EXPECT_EQ(err.Message(), c.want) << c.N << " " << c.r << " " << c.p;
    // A refused call must hand back an empty key, not one of the requested length filled with
    // something else.
    EXPECT_EQ(dk.size(), c.want.empty() ? 32u : 0u);
  }
}

// RFC 7914, section 11.
TEST(PBKDF2Test, RFC7914Vectors) {
  struct Case {
    std::string password, salt;
    int64_t c;
    std::string want;
  };
  const Case cases[] = {
      {"passwd", "salt", 1,
       "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc49ca9cccf179b645991664b39d77ef317c"
       "71b845b1e30bd509112041d3a19783"},
      {"Password", "NaCl", 80000,
       "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56a1d425a1225833549adb841b51c9b3176a"
       "272bdebba1d078478f62b397f33c8d"},
  };
  for (const Case& c : cases) {
    // The second vector's 80000 iterations are far below the default cap of 2^24.
    auto [dk, err] = PBKDF2SHA256(Bytes(c.password), Bytes(c.salt), c.c, 64, KDFLimits());
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(common::Bytes2Hex(dk.span()), c.want) << c.password;
  }
}

TEST(PBKDF2Test, IterationCountBounds) {
  KDFLimits small;
  small.MaxPBKDF2Iterations = 10;
  struct Case {
    int64_t c;
    const KDFLimits& limits;
    std::string want;
  };
  const KDFLimits standard;
  // The cases sit on both sides of each bound: 2^24 + 1 is one past the default, 10 equals the
  // lowered cap and passes, and 11 does not. 2^40 does not fit an int, so it must be refused
  // before the count is narrowed for OpenSSL.
  const Case cases[] = {
      {0, standard, "pbkdf2: iteration count 0 is below 1"},
      {-5, standard, "pbkdf2: iteration count -5 is below 1"},
      {(int64_t{1} << 24) + 1, standard, "pbkdf2: iteration count 16777217 is above the limit of 16777216"},
      {int64_t{1} << 40, standard, "pbkdf2: iteration count 1099511627776 is above the limit of 16777216"},
      {10, small, ""},
      {11, small, "pbkdf2: iteration count 11 is above the limit of 10"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PBKDF2SHA256(Bytes("pw"), Bytes("salt"), c.c, 32, c.limits).second.Message(), c.want)
        << c.c;
  }
}

}  // namespace
}  // namespace state::accounts::keystore
