/*
 * Runs one presale wallet, whole or damaged, through decryptPreSaleKey, then follows it through
 * importPreSaleKey into a key store. Wallet builds the JSON text, so a case can vary the seed, the
 * address or the spelling of the names on its own. The import tests check the written file by
 * opening it with DecryptKey, and check that an address mismatch writes nothing while a failing
 * store still returns the account and key.
 */
#include "accounts/keystore/presale.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "accounts/keystore/errors.h"
#include "accounts/keystore/keystore_testing.h"
#include "accounts/keystore/passphrase.h"
#include "accounts/keystore/uuid.h"
#include "common/bytes.h"
#include "testutil/environment.h"
#include "testutil/fixtures.h"

namespace state::accounts::keystore {
namespace {

// 96 digits, or 48 bytes: a 16-byte IV and two blocks of ciphertext.
const std::string kEncSeed =
    "000102030405060708090a0b0c0d0e0fa57e69eddfca51340bb8a7df8db4bb6c370eaea1e96d7cd75dc8080f378cd81c";
const std::string kEthAddr = "b643f9d04b3f5126e089e08a400072c08cc6d924";
const std::string kPriv = "a4519050e98ff9d39ce588d3fdade39f2e76a436ff187ad0edf93a24c7e130d1";

std::string Wallet(const std::string& encSeed, const std::string& ethAddr,
                   const std::string& names = "encseed,ethaddr,email,btcaddr") {
  // names must hold three commas; its four parts become the member names, in the order seed,
  // address, email, btcaddr.
  size_t a = names.find(','), b = names.find(',', a + 1), c = names.find(',', b + 1);
  return "{\"" + names.substr(0, a) + "\":\"" + encSeed + "\",\"" + names.substr(a + 1, b - a - 1) +
         "\":\"" + ethAddr + "\",\"" + names.substr(b + 1, c - b - 1) + "\":\"a@b.c\",\"" +
         names.substr(c + 1) + "\":\"1BTC\"}";
}

std::string Hex(const Key& k) { return common::Bytes2Hex(*crypto::FromECDSA(&k.PrivateKey)); }

TEST(DecryptPreSaleKeyTest, Table) {
  // The key's own address comes first and is the same in all mismatch cases; what the file said is
  // added exactly as written.
  const std::string mismatch = "decrypted addr '" + kEthAddr + "' not equal to expected addr '";
  struct Case {
    std::string name;
    std::string file;
    std::string password;
    std::string want;    // "" for success
    bool keyWithError;  // the key comes back beside the error
  };
  // The cuts are counted in hex digits: 32 leave just the IV, 30 leave 15 bytes, 66 leave 33 bytes
  // and so 17 of ciphertext, and dropping one digit leaves an odd 95.
  const Case cases[] = {
      {"wallet", Wallet(kEncSeed, kEthAddr), "foo", "", false},
      {"upper-case names", Wallet(kEncSeed, kEthAddr, "ENCSEED,EthAddr,EMAIL,BtcAddr"), "foo", "", false},
      {"exact names", Wallet(kEncSeed, kEthAddr, "EncSeed,EthAddr,Email,BtcAddr"), "foo", "", false},
      {"0x address", Wallet(kEncSeed, "0x" + kEthAddr), "foo", mismatch + "0x" + kEthAddr + "'", true},
      {"checksum address", Wallet(kEncSeed, "B643f9d04B3f5126e089E08A400072c08cC6d924"), "foo",
       mismatch + "B643f9d04B3f5126e089E08A400072c08cC6d924'", true},
      {"wrong password", Wallet(kEncSeed, kEthAddr), "bar", ErrDecrypt.Message(), false},
      {"IV only", Wallet(kEncSeed.substr(0, 32), kEthAddr), "foo", ErrDecrypt.Message(), false},
      {"too short", Wallet(kEncSeed.substr(0, 30), kEthAddr), "foo", "invalid encSeed, too short", false},
      {"no seed", "{\"ethaddr\":\"" + kEthAddr + "\"}", "foo", "invalid encSeed, too short", false},
      {"bad hex", Wallet(kEncSeed.substr(1), kEthAddr), "foo", "invalid hex in encSeed", false},
      {"not whole blocks", Wallet(kEncSeed.substr(0, 66), kEthAddr), "foo",
       "aes-cbc: ciphertext of 17 bytes is not a whole number of 16-byte blocks", false},
      {"numeric member", "{\"encseed\":1}", "foo",
       "json: member \"EncSeed\" of the presale wallet is an integer, want a string", false},
      {"not an object", "\"x\"", "foo", "json: the presale wallet is a string, want an object", false},
  };
  for (const Case& c : cases) {
    auto [key, err] = decryptPreSaleKey(c.file, c.password);
    EXPECT_EQ(err.Message(), c.want) << c.name;
    EXPECT_EQ(key != nullptr, c.want.empty() || c.keyWithError) << c.name;
    if (key) {
      // Also runs for the address mismatches, where the key beside the error must still be the
      // right one.
      EXPECT_EQ(Hex(*key), kPriv) << c.name;
      EXPECT_EQ(fmt::format("{:x}", key->Address), kEthAddr);
      EXPECT_TRUE(key->Id.empty());
    }
  }
  EXPECT_TRUE(decryptPreSaleKey("{", "foo").second);
}

TEST(ImportPreSaleKeyTest, StoresAKeyFileThatOpensWithThePassword) {
  testutil::TempDir tmp;
  keyStorePassphrase ks(tmp.File("keystore"), 1024, 1);
  auto [account, key, err] =
      importPreSaleKey(ks, Wallet(kEncSeed, kEthAddr), "foo", testing::Scripted({testing::Repeat(3, 16)}));
  ASSERT_FALSE(err) << err.Message();
  ASSERT_TRUE(key);
  EXPECT_EQ(Hex(*key), kPriv);
  // The 16 scripted bytes are all 03, except where a random UUID carries its version and variant:
  // byte 6 becomes 43 and byte 8 becomes 83.
  EXPECT_EQ(UUIDTextOf(key->Id), "03030303-0303-4303-8303-030303030303");
  EXPECT_EQ(fmt::format("{:x}", account.Address), kEthAddr);
  EXPECT_EQ(account.URL.Scheme, "keystore");
  EXPECT_EQ(std::filesystem::path(account.URL.Path).parent_path(), std::filesystem::path(tmp.File("keystore")));
  // The rest of the name is not compared, only this prefix.
  EXPECT_EQ(std::filesystem::path(account.URL.Path).filename().string().substr(0, 5), "UTC--");

  // Read without the store, to show that the result is an ordinary key file under the wallet's
  // password.
  auto [opened, oerr] = DecryptKey(testutil::ReadFile(account.URL.Path), "foo");
  ASSERT_FALSE(oerr) << oerr.Message();
  EXPECT_EQ(Hex(*opened), kPriv);
  EXPECT_EQ(opened->Address, account.Address);
  EXPECT_EQ(opened->Id, key->Id);
}

TEST(ImportPreSaleKeyTest, ErrorsGiveNoKey) {
  // An address mismatch: decryptPreSaleKey hands the key back, the import drops it.
  testutil::TempDir tmp;
  keyStorePassphrase ks(tmp.Path(), 1024, 1);
  auto [account, key, err] = importPreSaleKey(ks, Wallet(kEncSeed, "0x" + kEthAddr), "foo");
  EXPECT_TRUE(err);
  EXPECT_EQ(key, nullptr);
  EXPECT_EQ(account, Account());
  // The mismatch is found before StoreKey is called, so not even a temporary file is left.
  EXPECT_TRUE(std::filesystem::is_empty(tmp.Path()));

  // A failing store: account and key come back with its error.
  testing::FailingStore failing("/keys", common::errors::New("read-only"));
  auto [a2, k2, err2] = importPreSaleKey(failing, Wallet(kEncSeed, kEthAddr), "foo");
  EXPECT_EQ(err2.Message(), "read-only");
  ASSERT_TRUE(k2);
  // The account names the path the store was asked to write, although the write failed.
  EXPECT_EQ(a2.URL.Path, failing.Stored());
  EXPECT_EQ(a2.Address, k2->Address);
}

}  // namespace
}  // namespace state::accounts::keystore
