// The parameter sets picked per curve and the constructors they hold.
#include "crypto/ecies/params.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace state::crypto::ecies {
namespace {

using common::math::BigInt;

// A curve known only by its name, as a NIST curve object would be.
class NamedCurve final : public secp256k1::Curve {
 public:
  // Taken by value and moved, so the curve owns its name and the caller's string may go away.
  explicit NamedCurve(std::string name) : name_(std::move(name)) {}
  secp256k1::CurveParams Params() const override {
    secp256k1::CurveParams p;
    // The other parameters keep their defaults, since paramsFromCurve reads nothing but the name.
    p.Name = name_;
    return p;
  }
  // The arithmetic from here on exists only to make the class concrete. Choosing a parameter set
  // never calls it, so fixed answers are enough.
  bool IsOnCurve(const BigInt&, const BigInt&) const override { return false; }
  std::optional<secp256k1::Point> Add(const BigInt&, const BigInt&, const BigInt&,
                                      const BigInt&) const override {
    return std::nullopt;
  }
  std::optional<secp256k1::Point> Double(const BigInt&, const BigInt&) const override {
    return std::nullopt;
  }
  std::optional<secp256k1::Point> ScalarMult(const BigInt&, const BigInt&,
                                             std::span<const uint8_t>) const override {
    return std::nullopt;
  }
  std::optional<secp256k1::Point> ScalarBaseMult(std::span<const uint8_t>) const override {
    return std::nullopt;
  }

 private:
  std::string name_;
};

TEST(EciesParamsTest, ParamsPerCurve) {
  struct Case {
    const char* name;
    const ECIESParams* want;
    // Expected lengths in bytes. Rows that want nullptr stop before these are read.
    size_t digest, key;
  } cases[] = {
      {"P-256", &ECIES_AES128_SHA256, 32, 16},
      {"P-384", &ECIES_AES256_SHA384, 48, 32},
      {"P-521", &ECIES_AES256_SHA512, 64, 32},
      {"P-224", nullptr, 0, 0},
      {"", nullptr, 0, 0},
  };
  for (const auto& c : cases) {
    // The temporary curve is gone after this statement, but the result points to a namespace-level
    // constant and stays valid. The row with the empty name must give nullptr.
    const ECIESParams* got = paramsFromCurve(NamedCurve(c.name));
    EXPECT_EQ(got, c.want) << c.name;
    // Stops the rows without a parameter set before got is dereferenced; the comparison above has
    // already judged them.
    if (!got) continue;
    EXPECT_EQ(static_cast<size_t>(EVP_MD_get_size(got->Hash())), c.digest) << c.name;
    // Hash and hashAlgo are filled in separately, so this catches a set that pairs, say, SHA-384
    // with the identifier of SHA-512.
    EXPECT_EQ(EVP_MD_get_type(got->Hash()), got->hashAlgo) << c.name;
    EXPECT_EQ(got->BlockSize, 16) << c.name;
    EXPECT_EQ(static_cast<size_t>(got->KeyLen), c.key) << c.name;
    // Feeding the set's own KeyLen to its own constructor proves that the two fit together.
    const EVP_CIPHER* cipher = got->Cipher(static_cast<size_t>(got->KeyLen));
    // An ASSERT, because the calls below need a real cipher.
    ASSERT_NE(cipher, nullptr) << c.name;
    EXPECT_EQ(EVP_CIPHER_get_key_length(cipher), got->KeyLen) << c.name;
    EXPECT_EQ(EVP_CIPHER_get_block_size(cipher), got->BlockSize) << c.name;
  }
  // secp256k1 has an empty name; it is found as the default curve itself.
  EXPECT_EQ(paramsFromCurve(DefaultCurve()), &ECIES_AES128_SHA256);
  // 20 lies between the AES key lengths 16 and 24; it must be refused, not rounded.
  EXPECT_EQ(NewAESCipher(20), nullptr);
}

TEST(EciesParamsTest, ConstantsAndErrors) {
  EXPECT_EQ(big2To32(), BigInt(4294967296ULL));
  EXPECT_EQ(big2To32M1(), BigInt(4294967295ULL));
  // Listed by hand: a new error has to be added here and to the count at the end.
  const FixedError* all[] = {&ErrImport,
                             &ErrInvalidCurve,
                             &ErrInvalidParams,
                             &ErrInvalidPublicKey,
                             &ErrSharedKeyIsPointAtInfinity,
                             &ErrSharedKeyTooBig,
                             &ErrKeyDataTooLong,
                             &ErrSharedTooLong,
                             &ErrInvalidMessage,
                             &ErrUnsupportedECDHAlgorithm,
                             &ErrUnsupportedECIESParameters};
  std::set<std::string_view> texts;
  for (auto* e : all) {
    // The prefix "ecies: " is seven characters long.
    EXPECT_EQ(e->Text().substr(0, 7), "ecies: ");
    texts.insert(e->Text());
  }
  // The set drops equal texts, so a full count shows that no two errors share a message.
  EXPECT_EQ(texts.size(), 11u);
}

}  // namespace
}  // namespace state::crypto::ecies
