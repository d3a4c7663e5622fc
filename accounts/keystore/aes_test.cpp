#include "accounts/keystore/aes.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "accounts/keystore/errors.h"
#include "common/bytes.h"

namespace state::accounts::keystore {
namespace {

using common::Bytes2Hex;
using common::FromHex;

const std::string kPlain =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e5130c81c46a35ce411e5fbc1191a0a52ef"
    "f69f2445df4f9b17ad2b417be66c3710";

// One block of the raw cipher, as the oracle of counter and padding tests.
std::vector<uint8_t> EncryptBlock(const std::vector<uint8_t>& key, const std::vector<uint8_t>& block) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  std::vector<uint8_t> out(16);
  int n = 0;
  EXPECT_EQ(EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key.data(), nullptr), 1);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EXPECT_EQ(EVP_EncryptUpdate(ctx, out.data(), &n, block.data(), 16), 1);
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

// NIST SP 800-38A, F.5.1, F.5.3 and F.5.5 (encryption; the same call decrypts).
TEST(AESCTRTest, NISTVectors) {
  struct Case {
    std::string key, cipherText;
  };
  const Case cases[] = {
      {"2b7e151628aed2a6abf7158809cf4f3c",
       "874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff5ae4df3edbd5d35e5b4f09020db03eab"
       "1e031dda2fbe03d1792170a0f3009cee"},
      {"8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
       "1abc932417521ca24f2b0459fe7e6e0b090339ec0aa6faefd5ccc2c6f4ce8e941e36b26bd1ebc670d1bd1d665620abf7"
       "4f78a7f6d29809585a97daec58c6b050"},
      {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
       "601ec313775789a5b7a7f504bbf3d228f443e3ca4d62b59aca84e990cacaf5c52b0930daa23de94ce87017ba2d84988d"
       "dfc9c58db67aada613c2dd08457941a6"},
  };
  const std::vector<uint8_t> iv = FromHex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
  for (const Case& c : cases) {
    auto [out, err] = aesCTRXOR(FromHex(c.key), FromHex(kPlain), iv);
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(Bytes2Hex(out.span()), c.cipherText) << c.key;
    auto [back, err2] = aesCTRXOR(FromHex(c.key), FromHex(c.cipherText), iv);
    ASSERT_FALSE(err2);
    EXPECT_EQ(Bytes2Hex(back.span()), kPlain);
    // A partial last block uses the start of its key stream.
    auto [part, err3] = aesCTRXOR(FromHex(c.key), FromHex(kPlain.substr(0, 42)), iv);
    ASSERT_FALSE(err3);
    EXPECT_EQ(Bytes2Hex(part.span()), c.cipherText.substr(0, 42));
  }
}

// The counter is one 128-bit big-endian number: the carry crosses the
// middle, and all ones wrap to zero.
TEST(AESCTRTest, CounterCarriesAcrossAllBytes) {
  const std::vector<uint8_t> key = FromHex("2b7e151628aed2a6abf7158809cf4f3c");
  struct Case {
    std::string iv, next;
  };
  const Case cases[] = {
      {"ffffffffffffffffffffffffffffffff", "00000000000000000000000000000000"},
      {"0000000000000000ffffffffffffffff", "00000000000000010000000000000000"},
      {"000000000000000000000000000000ff", "00000000000000000000000000000100"},
  };
  for (const Case& c : cases) {
    auto [stream, err] = aesCTRXOR(key, std::vector<uint8_t>(32, 0), FromHex(c.iv));
    ASSERT_FALSE(err);
    EXPECT_EQ(Bytes2Hex(stream.subspan(0, 16)), Bytes2Hex(EncryptBlock(key, FromHex(c.iv))));
    EXPECT_EQ(Bytes2Hex(stream.subspan(16, 16)), Bytes2Hex(EncryptBlock(key, FromHex(c.next))))
        << c.iv;
  }
}

TEST(AESTest, KeyAndIVLengths) {
  const std::vector<uint8_t> block(16, 0);
  struct Case {
    size_t keyLen, ivLen;
    std::string want;
  };
  const Case cases[] = {
      {16, 16, ""},
      {24, 16, ""},
      {32, 16, ""},
      {15, 16, "aes: invalid key size 15"},
      {0, 16, "aes: invalid key size 0"},
      {64, 16, "aes: invalid key size 64"},
      {16, 15, "aes: IV length 15, want 16"},
      {16, 0, "aes: IV length 0, want 16"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> key(c.keyLen, 1), iv(c.ivLen, 2);
    EXPECT_EQ(aesCTRXOR(key, block, iv).second.Message(), c.want) << c.keyLen << " " << c.ivLen;
    // The CBC decryption checks the same before the padding.
    Error cbc = aesCBCDecrypt(key, block, iv).second;
    EXPECT_EQ(cbc.Message(), c.want.empty() ? ErrDecrypt.Message() : c.want);
  }
}

// NIST SP 800-38A, F.2.1, with one more block of whole-block padding chained
// behind it so that the plain text comes back unpadded.
TEST(AESCBCTest, NISTVectorWithPadding) {
  const std::vector<uint8_t> key = FromHex("2b7e151628aed2a6abf7158809cf4f3c");
  const std::vector<uint8_t> iv = FromHex("000102030405060708090a0b0c0d0e0f");
  std::vector<uint8_t> cipherText = FromHex(
      "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b273bed6b8e3c1743b7116e69e22229516"
      "3ff1caa1681fac09120eca307586e1a7");
  std::vector<uint8_t> pad(16, 16);
  for (size_t i = 0; i < 16; ++i) pad[i] ^= cipherText[cipherText.size() - 16 + i];
  std::vector<uint8_t> last = EncryptBlock(key, pad);
  cipherText.insert(cipherText.end(), last.begin(), last.end());

  auto [plain, err] = aesCBCDecrypt(key, cipherText, iv);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(Bytes2Hex(plain.span()), kPlain);

  // Without the padding block the last plain bytes are no padding.
  cipherText.resize(64);
  EXPECT_EQ(aesCBCDecrypt(key, cipherText, iv).second, ErrDecrypt);
  // Not whole blocks.
  for (size_t len : {1u, 15u, 17u, 63u}) {
    cipherText.resize(len);
    EXPECT_EQ(aesCBCDecrypt(key, cipherText, iv).second.Message(),
              "aes-cbc: ciphertext of " + std::to_string(len) +
                  " bytes is not a whole number of 16-byte blocks");
  }
  // No blocks at all: nothing to unpad.
  EXPECT_EQ(aesCBCDecrypt(key, std::vector<uint8_t>(), iv).second, ErrDecrypt);
}

TEST(PKCS7UnpadTest, Table) {
  struct Case {
    std::string in;
    std::string want;  // "-" for malformed
  };
  const Case cases[] = {
      {"", "-"},
      {"00", "-"},
      {"01", ""},
      {"aa01", "aa"},
      {"aa0202", "aa"},
      {"aa0102", "-"},
      {"0303", "-"},  // longer than the input
      {std::string(32, '1') + "11", "-"},  // 17 > block size
      {std::string(32, '1') + "0f", "-"},  // a padding byte differs
      {"10101010101010101010101010101010", ""},  // a whole block of padding
      {"aa10101010101010101010101010101010", "aa"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> in = FromHex(c.in);
    auto out = pkcs7Unpad(in);
    if (c.want == "-") {
      EXPECT_FALSE(out) << c.in;
    } else {
      ASSERT_TRUE(out) << c.in;
      EXPECT_EQ(Bytes2Hex(*out), c.want) << c.in;
    }
  }
}

}  // namespace
}  // namespace state::accounts::keystore
