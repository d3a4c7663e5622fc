// Signing with key records and the signature value checks.
#include "crypto/signature.h"

#include <gtest/gtest.h>

#include "crypto/crypto.h"

namespace state::crypto {
namespace {

using Bytes = std::vector<uint8_t>;

// Follows a generated key through signing, recovery and address derivation, so the key layouts of
// these functions have to agree with each other.
TEST(SignTest, SignRecoverAndAddress) {
  auto [key, err] = GenerateKey();
  ASSERT_FALSE(err);
  const Bytes hash(32, 0xab);
  auto [sig, serr] = Sign(hash, key);
  ASSERT_FALSE(serr) << serr.Message();
  ASSERT_EQ(sig.size(), SignatureLength);
  auto [pub, rerr] = Ecrecover(hash, sig);
  ASSERT_FALSE(rerr);
  EXPECT_EQ(pub, *FromECDSAPub(&key.Public));
  auto [rec, uerr] = UnmarshalPubkey(pub);
  ASSERT_FALSE(uerr);
  EXPECT_EQ(PubkeyToAddress(rec), PubkeyToAddress(key.Public));
  EXPECT_TRUE(VerifySignature(pub, hash, std::span<const uint8_t>(sig).first(RecoveryIDOffset)));
  // The homestead limit can be demanded here because signing yields only the lower S. An id of 2
  // or 3 would need a nonce point with X not below N, which is too rare to matter, so V is 0 or 1.
  EXPECT_TRUE(ValidateSignatureValues(
      sig[RecoveryIDOffset], BigInt::FromBytes(std::span<const uint8_t>(sig).first(32)),
      BigInt::FromBytes(std::span<const uint8_t>(sig).subspan(32, 32)), true));
}

TEST(SignTest, RefusesWrongHashLengthAndBadKeys) {
  auto key = ToECDSAUnsafe(Bytes{5});
  auto [sig, err] = Sign(Bytes(31, 1), *key);
  EXPECT_EQ(err.Message(), "hash is required to be exactly 32 bytes (31)");
  EXPECT_TRUE(sig.empty());
  EXPECT_EQ(Sign(Bytes(33, 1), *key).second.Message(),
            "hash is required to be exactly 32 bytes (33)");

  // Records built by hand with secrets out of range reach the library's key check.
  for (const BigInt& d : {BigInt(0), secp256k1N(), BigInt(1).Lsh(256)}) {
    // Only the secret is replaced and the public half stays that of 5, which does not matter
    // because Sign reads only D. The values are the two ends just outside 1..N-1 and 2^256, which
    // does not even fit 32 bytes.
    PrivateKey bad = *key;
    bad.D = d;
    EXPECT_EQ(Sign(Bytes(32, 1), bad).second, secp256k1::ErrInvalidKey) << d.String();
  }
}

// The rows sit on both sides of each limit: half N and half N + 1, N - 1 and N, 0 and 1. The
// homestead flag lowers the limit of s alone, so r = N - 1 still passes with it.
TEST(ValidateSignatureValuesTest, Table) {
  const BigInt n = secp256k1N(), half = secp256k1halfN();
  struct Case {
    const char* name;
    uint8_t v;
    BigInt r, s;
    bool homestead, want;
  } cases[] = {
      {"half N, homestead", 0, BigInt(1), half, true, true},
      {"half N + 1, homestead", 0, BigInt(1), half + 1, true, false},
      {"half N + 1, frontier", 0, BigInt(1), half + 1, false, true},
      {"s = N - 1, frontier", 1, BigInt(1), n - 1, false, true},
      {"s = N, frontier", 0, BigInt(1), n, false, false},
      {"r = N - 1", 1, n - 1, BigInt(1), true, true},
      {"r = N", 0, n, BigInt(1), true, false},
      {"r = 0", 0, BigInt(0), BigInt(1), false, false},
      {"s = 0", 0, BigInt(1), BigInt(0), false, false},
      {"negative r", 0, BigInt(-1), BigInt(1), false, false},
      {"v = 2", 2, BigInt(1), BigInt(1), false, false},
      {"v = 27", 27, BigInt(1), BigInt(1), false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ValidateSignatureValues(c.v, c.r, c.s, c.homestead), c.want) << c.name;
  }
  // Ties the constant to its definition, so the table's boundary rows test the real limit.
  EXPECT_EQ(half, (n - 1).Quo(BigInt(2)));
}

TEST(ZeroBytesTest, ClearsEveryByte) {
  Bytes b = {1, 2, 3, 4};
  zeroBytes(b);
  EXPECT_EQ(b, Bytes(4, 0));
  // An empty span must be accepted without touching memory.
  zeroBytes({});
}

}  // namespace
}  // namespace state::crypto
