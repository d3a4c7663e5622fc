// Key conversions: the checks of toECDSA in order, hex keys, public key
// forms, and generated keys.
#include "crypto/keys.h"

#include <gtest/gtest.h>

#include "crypto/crypto.h"
#include "crypto/secp256k1/secp256k1.h"

namespace state::crypto {
namespace {

using Bytes = std::vector<uint8_t>;
using common::errors::Is;

// Runs the key conversions over tables of named inputs and compares the results with the curve
// arithmetic or with the inverse conversion. Integers become fixed-width byte strings through Be,
// and altered hex texts are joined by Cat. C() supplies the curve whose ScalarBaseMult and Marshal
// give the expected public keys. Table rows point at the expected error object, and a null pointer
// marks an input that must succeed. The tests share nothing but the read-only curve, so they can
// run in any order.
Bytes Be(const BigInt& v, size_t n) {
  Bytes b(n);
  v.FillBytes(b);
  return b;
}

const secp256k1::BitCurve& C() { return secp256k1::TheCurve(); }

// Concatenation out of line: g++ 12 warns falsely on const char* + string.
std::string Cat(std::string_view a, std::string_view b) {
  std::string s;
  s.reserve(a.size() + b.size());
  s.append(a).append(b);
  return s;
}

// Rows are chosen so that one check decides each. The number 5 in 33 bytes is a fine scalar, yet
// strict mode refuses it for its length, while N-1 in 40 bytes passes once strict is off.
TEST(ToECDSATest, ChecksInOrder) {
  const BigInt n = secp256k1N();
  struct Case {
    const char* name;
    Bytes d;
    bool strict;
    const FixedError* want;  // nullptr: a valid key
  } cases[] = {
      {"31 bytes, strict", Bytes(31, 1), true, &ErrInvalidKeyLength},
      {"33 bytes with a leading zero, strict", Be(BigInt(5), 33), true, &ErrInvalidKeyLength},
      {"empty, strict", {}, true, &ErrInvalidKeyLength},
      {"N", Be(n, 32), true, &ErrKeyNotBelowN},
      {"all ones", Bytes(32, 0xff), true, &ErrKeyNotBelowN},
      {"zero", Bytes(32, 0), true, &ErrKeyZero},
      {"one", Be(BigInt(1), 32), true, nullptr},
      {"N-1", Be(n - 1, 32), true, nullptr},
      {"31 bytes, not strict", Bytes(31, 1), false, nullptr},
      {"empty, not strict", {}, false, &ErrKeyZero},
      {"40 bytes below N, not strict", Be(n - 1, 40), false, nullptr},
      {"40 bytes N, not strict", Be(n, 40), false, &ErrKeyNotBelowN},
      {"40 zero bytes, not strict", Bytes(40, 0), false, &ErrKeyZero},
  };
  for (const auto& c : cases) {
    auto [key, err] = toECDSA(c.d, c.strict);
    if (c.want) {
      EXPECT_EQ(err, *c.want) << c.name << ": " << err.Message();
      // Strict rows are left out because the two forms may disagree there: 31 bytes of 1 are an
      // error when strict but a valid key without the length check.
      if (!c.strict) {
        EXPECT_FALSE(ToECDSAUnsafe(c.d)) << c.name;
      }
      continue;
    }
    ASSERT_FALSE(err) << c.name << ": " << err.Message();
    const BigInt d = BigInt::FromBytes(c.d);
    EXPECT_EQ(key.D, d) << c.name;
    // Compares addresses, so the key must refer to the one shared curve object, not to an equal
    // copy.
    EXPECT_EQ(key.Public.Curve, &S256()) << c.name;
    // The scalar is written again in 32 bytes because c.d may hold 40, and ScalarBaseMult ends the
    // process for anything longer than 32.
    auto p = C().ScalarBaseMult(Be(d, 32));
    EXPECT_EQ(key.Public.X, p->X) << c.name;
    EXPECT_EQ(key.Public.Y, p->Y) << c.name;
  }
  EXPECT_EQ(ErrInvalidKeyLength.Text(), "invalid length, need 256 bits");
}

TEST(ToECDSATest, UnsafeGivesNoKeyOnFailure) {
  EXPECT_FALSE(ToECDSAUnsafe(Bytes(32, 0)));
  // 33 bytes of 0xff are far above N, so the range check refuses them even though no length is
  // enforced here.
  EXPECT_FALSE(ToECDSAUnsafe(Bytes(33, 0xff)));
  auto key = ToECDSAUnsafe(Bytes{7});
  ASSERT_TRUE(key);
  EXPECT_EQ(key->D, BigInt(7));
}

TEST(HexToECDSATest, Texts) {
  const std::string k64 = "c85ef7d79691fe79573b1a7064c19c1a9819ebdbd1faaab1a8ec92344438aaf4";
  // Digits are judged before length. The 0x row still has 64 characters, so only the x can fail
  // it; 62 digits decode to 31 bytes and fail on length, as does the empty text with its zero
  // bytes.
  struct Case {
    const char* name;
    std::string text;
    const FixedError* want;
  } cases[] = {
      {"64 digits", k64, nullptr},
      {"upper case", "C85EF7D79691FE79573B1A7064C19C1A9819EBDBD1FAAAB1A8EC92344438AAF4", nullptr},
      {"0x prefix", Cat("0x", k64.substr(2)), &ErrInvalidHexString},
      {"63 digits", k64.substr(1), &ErrInvalidHexString},
      {"a non-hex digit", Cat("g", k64.substr(1)), &ErrInvalidHexString},
      {"62 digits", k64.substr(2), &ErrInvalidKeyLength},
      {"66 digits", Cat("00", k64), &ErrInvalidKeyLength},
      {"empty", "", &ErrInvalidKeyLength},
  };
  for (const auto& c : cases) {
    auto [key, err] = HexToECDSA(c.text);
    if (c.want) {
      EXPECT_EQ(err, *c.want) << c.name << ": " << err.Message();
    } else {
      ASSERT_FALSE(err) << c.name;
      // Text(16) gives lower-case digits without leading zeros, so comparing with k64 works only
      // because k64 starts with a non-zero digit. The upper-case row has to give the same text.
      EXPECT_EQ(key.D.Text(16), k64) << c.name;
    }
  }
}

TEST(KeyFormsTest, FromECDSA) {
  EXPECT_FALSE(FromECDSA(nullptr));
  EXPECT_FALSE(FromECDSAPub(nullptr));
  // Private key 1 makes the public key the base point itself, so the expected encoding can be
  // built from Gx and Gy without any multiplication.
  auto key = ToECDSAUnsafe(Bytes{1});
  ASSERT_TRUE(key);
  Bytes want(32, 0);
  want[31] = 1;
  EXPECT_EQ(*FromECDSA(&*key), want);
  Bytes pub = *FromECDSAPub(&key->Public);
  ASSERT_EQ(pub.size(), 65u);
  EXPECT_EQ(pub, C().Marshal(C().Gx, C().Gy));
}

TEST(KeyFormsTest, UnmarshalPubkey) {
  auto key = ToECDSAUnsafe(Bytes{0x33, 0x44});
  Bytes pub = *FromECDSAPub(&key->Public);
  auto [back, err] = UnmarshalPubkey(pub);
  ASSERT_FALSE(err);
  EXPECT_EQ(back.X, key->Public.X);
  EXPECT_EQ(back.Y, key->Public.Y);

  // A point with a small x, so that x + P still fits in 32 bytes: on the
  // curve modulo P, but not in range.
  std::optional<secp256k1::Point> small;
  // Tries x = 1, 2, ... with prefix 2 (even y) until one lies on the curve. P is 2^256 - 2^32 -
  // 977, so adding it to so small an x stays below 2^256.
  for (int x = 1; !small; ++x) {
    Bytes c(33, 0);
    c[0] = 2;
    c[32] = static_cast<uint8_t>(x);
    small = secp256k1::DecompressPubkey(c);
  }
  Bytes wide_x = C().Marshal(small->X + C().P, small->Y);
  // Shows that the curve equation accepts the wide point, which leaves the range check as the
  // reason for its refusal below.
  ASSERT_TRUE(C().IsOnCurve(small->X + C().P, small->Y));

  Bytes off = pub;
  // Flips the lowest bit of y; length, prefix and x stay valid, so only the curve equation can
  // fail.
  off[64] ^= 1;
  Bytes prefix2 = pub;
  prefix2[0] = 2;
  struct Case {
    const char* name;
    Bytes b;
  } cases[] = {
      {"compressed", CompressPubkey(key->Public)},
      {"64 bytes without prefix", Bytes(pub.begin() + 1, pub.end())},
      {"off the curve", off},
      {"prefix 2", prefix2},
      {"x not below P", wide_x},
      {"empty", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(UnmarshalPubkey(c.b).second, errInvalidPubkey) << c.name;
}

TEST(KeyFormsTest, CompressedKeys) {
  auto key = ToECDSAUnsafe(Bytes{0x99});
  Bytes c = CompressPubkey(key->Public);
  auto [back, err] = DecompressPubkey(c);
  ASSERT_FALSE(err);
  EXPECT_EQ(back.X, key->Public.X);
  EXPECT_EQ(back.Y, key->Public.Y);
  EXPECT_EQ(back.Curve, &S256());
  EXPECT_EQ(DecompressPubkey(*FromECDSAPub(&key->Public)).second, ErrInvalidPublicKey);
  Bytes bad = c;
  // The length stays at 33, so this refusal comes from the prefix, whereas the line above it feeds
  // 65 bytes.
  bad[0] = 4;
  EXPECT_EQ(DecompressPubkey(bad).second, ErrInvalidPublicKey);
}

TEST(GenerateKeyTest, KeysAreValidAndDistinct) {
  auto [a, err] = GenerateKey();
  ASSERT_FALSE(err) << err.Message();
  auto [b, err2] = GenerateKey();
  ASSERT_FALSE(err2);
  EXPECT_NE(a.D, b.D);
  for (const PrivateKey* k : {&a, &b}) {
    EXPECT_GE(k->D, BigInt(1));
    EXPECT_LT(k->D, secp256k1N());
    // Rebuilds the key from its bytes, which derives the public point afresh from D and so proves
    // that both halves of the generated key belong together.
    auto [again, e] = ToECDSA(*FromECDSA(k));
    ASSERT_FALSE(e);
    EXPECT_EQ(again.Public.X, k->Public.X);
    EXPECT_EQ(again.Public.Y, k->Public.Y);
  }
}

}  // namespace
}  // namespace state::crypto
