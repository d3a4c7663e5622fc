// Every case of the KeyStoreTests conformance files: each decrypts with its
// password to its private key, and a wrong password gives ErrDecrypt.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "accounts/keystore/passphrase.h"
#include "common/bytes.h"
#include "crypto/crypto.h"
#include "testutil/fixtures.h"

namespace state::accounts::keystore {
namespace {

TEST(KeyStoreFixturesTest, EveryCaseDecrypts) {
  size_t cases = 0;
  for (const auto& path : testutil::FixtureFiles("KeyStoreTests")) {
    const nlohmann::json file = nlohmann::json::parse(testutil::ReadFile(path));
    for (const auto& [name, c] : file.items()) {
      SCOPED_TRACE(path.filename().string() + " " + name);
      const std::string json = c.at("json").dump();
      const std::string password = c.at("password");
      auto [key, err] = DecryptKey(json, password);
      ASSERT_FALSE(err) << err.Message();
      EXPECT_EQ(common::Bytes2Hex(*crypto::FromECDSA(&key->PrivateKey)), c.at("priv").get<std::string>());
      EXPECT_EQ(key->Address, crypto::PubkeyToAddress(key->PrivateKey.Public));
      EXPECT_EQ(DecryptKey(json, password + "!").second, ErrDecrypt);
      ++cases;
    }
  }
  EXPECT_GT(cases, 0u);
}

}  // namespace
}  // namespace state::accounts::keystore
