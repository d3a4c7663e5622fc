/*
 * Checks keys from creation to wiping: the plain JSON form in both directions, zeroKey on live
 * memory, and the making and storing of new keys. Random bytes come from scripted or failing
 * sources, so scalars, UUIDs and errors are known in advance. Small helpers turn hex into a Key
 * and back, which lets the tests compare secrets as text. A storage that refuses the key leads
 * storeNewKey down the path where it must drop the key it has just made.
 */
#include "accounts/keystore/key.h"

#include <gmp.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "accounts/keystore/keystore_testing.h"
#include "accounts/keystore/uuid.h"
#include "common/bytes.h"
#include "crypto/crypto.h"

namespace state::accounts::keystore {
namespace {

using common::Bytes2Hex;
using common::FromHex;

const std::string kPriv = "7a28b5ba57c53603b0b07b56bba752f7784bf506fa95edc395f5cf6c7514fe9d";
// Starts with a zero byte, so the comparisons also show that leading zeros are kept in the address
// text.
const std::string kAddr = "008aeeda4d805471df9b2a5b0f38a0c3bcba786b";
const std::string kUUID = "3198bc9c-6672-4ab3-9995-4942343ae5b6";

Key MakeKey(const std::string& priv, const std::string& uuid) {
  auto [k, err] = crypto::HexToECDSA(priv);
  EXPECT_FALSE(err);
  // Taken before the return statement moves k; inside the argument list the order of evaluation
  // would not be fixed.
  common::Address a = crypto::PubkeyToAddress(k.Public);
  return Key(UUIDBytesOf(uuid), a, std::move(k));
}

std::string Hex(const Key& k) { return Bytes2Hex(*crypto::FromECDSA(&k.PrivateKey)); }

TEST(PlainKeyJSONTest, WriteAndReadBack) {
  Key k = MakeKey(kPriv, kUUID);
  EXPECT_EQ(fmt::format("{:x}", k.Address), kAddr);
  const std::string json = k.MarshalJSON();
  EXPECT_EQ(json, "{\"address\":\"" + kAddr + "\",\"privatekey\":\"" + kPriv + "\",\"id\":\"" +
                      kUUID + "\",\"version\":3}");
  Key back;
  ASSERT_FALSE(back.UnmarshalJSON(json));
  EXPECT_EQ(back.Address, k.Address);
  EXPECT_EQ(Hex(back), kPriv);
  EXPECT_EQ(back.Id, k.Id);
  // The public point is not in the JSON, so this shows that reading recomputes it from the scalar.
  EXPECT_EQ(back.PrivateKey.Public.X, k.PrivateKey.Public.X);
}

TEST(PlainKeyJSONTest, Reading) {
  struct Case {
    std::string name;
    std::string json;
    std::string err;      // "" for success
    std::string address;  // expected on success
    bool hasId;
  };
  const std::string p = "\"privatekey\":\"" + kPriv + "\"";
  const std::string a = "\"address\":\"" + kAddr + "\"";
  // Each failing case has one faulty member or is no object, so the expected text shows which step
  // stopped. "bb" and 40 digits make 21 bytes, of which the last 20 stay; 38 digits make 19 bytes,
  // and a zero byte goes in front. Valid scalars run from 1 to the group order less 1, so both 0
  // and the order itself fail.
  const Case cases[] = {
      {"plain", "{" + a + "," + p + ",\"id\":\"" + kUUID + "\",\"version\":3}", "", kAddr, true},
      {"names without case", "{\"ADDRESS\":\"" + kAddr + "\",\"PrivateKey\":\"" + kPriv + "\",\"Id\":\"" +
           kUUID + "\"}", "", kAddr, true},
      {"urn id", "{" + a + "," + p + ",\"id\":\"urn:uuid:" + kUUID + "\"}", "", kAddr, true},
      {"id that is no UUID", "{" + a + "," + p + ",\"id\":\"not-a-uuid\"}", "", kAddr, false},
      {"any integer version", "{" + a + "," + p + ",\"version\":-12}", "", kAddr, false},
      {"no version", "{" + a + "," + p + "}", "", kAddr, false},
      {"address not checked", "{\"address\":\"00\"," + p + "}", "", std::string(40, '0'), false},
      {"short address", "{\"address\":\"" + std::string(38, 'a') + "\"," + p + "}", "",
       "00" + std::string(38, 'a'), false},
      {"long address", "{\"address\":\"bb" + std::string(40, 'a') + "\"," + p + "}", "",
       std::string(40, 'a'), false},
      {"upper-case address", "{\"address\":\"" + std::string(40, 'A') + "\"," + p + "}", "",
       std::string(40, 'a'), false},
      {"string version", "{" + a + "," + p + ",\"version\":\"3\"}",
       "json: member \"version\" of the plain key is a string, want an integer", "", false},
      {"float version", "{" + a + "," + p + ",\"version\":3.0}",
       "json: member \"version\" of the plain key is a floating-point number, want an integer", "",
       false},
      {"odd address", "{\"address\":\"abc\"," + p + "}",
       "invalid hex in \"address\": odd length hex string", "", false},
      {"bad address", "{\"address\":\"0x12\"," + p + "}",
       "invalid hex in \"address\": invalid byte \"x\" in hex string", "", false},
      {"short key", "{" + a + ",\"privatekey\":\"" + kPriv.substr(2) + "\"}",
       "invalid length, need 256 bits", "", false},
      {"no key", "{" + a + "}", "invalid length, need 256 bits", "", false},
      {"zero key", "{" + a + ",\"privatekey\":\"" + std::string(64, '0') + "\"}",
       "invalid private key, zero or negative", "", false},
      {"key of the group order", "{" + a +
           ",\"privatekey\":\"fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141\"}",
       "invalid private key, >=N", "", false},
      {"non-hex key", "{" + a + ",\"privatekey\":\"" + kPriv.substr(1) + "g\"}", "invalid hex string",
       "", false},
      {"numeric key", "{" + a + ",\"privatekey\":12}",
       "json: member \"privatekey\" of the plain key is an integer, want a string", "", false},
      {"array", "[1]", "json: the plain key is an array, want an object", "", false},
  };
  for (const Case& c : cases) {
    Key k;
    Error err = k.UnmarshalJSON(c.json);
    // Success has an empty message, so one comparison covers both outcomes.
    EXPECT_EQ(err.Message(), c.err) << c.name;
    if (!c.err.empty()) continue;
    EXPECT_EQ(fmt::format("{:x}", k.Address), c.address) << c.name;
    EXPECT_EQ(Hex(k), kPriv) << c.name;
    EXPECT_EQ(k.Id.size(), c.hasId ? 16u : 0u) << c.name;
    // An absent or unreadable id leaves Id empty, and it is written back as an empty text, not as
    // a zero UUID.
    if (!c.hasId) {
      EXPECT_NE(k.MarshalJSON().find("\"id\":\"\""), std::string::npos) << c.name;
    }
  }
}

TEST(PlainKeyJSONTest, FailureKeepsAddressAndKeyButNotId) {
  Key k = MakeKey(kPriv, kUUID);
  const common::Address address = k.Address;
  // The address is valid hex and "nope" only empties Id, so the call gets as far as the one-byte
  // key; by then Id is replaced, while Address and PrivateKey are still untouched.
  Error err = k.UnmarshalJSON("{\"address\":\"" + std::string(40, 'c') +
                              "\",\"privatekey\":\"00\",\"id\":\"nope\"}");
  EXPECT_EQ(err, crypto::ErrInvalidKeyLength);
  EXPECT_EQ(k.Address, address);
  EXPECT_EQ(Hex(k), kPriv);
  EXPECT_TRUE(k.Id.empty());
}

TEST(ZeroKeyTest, OverwritesTheScalarInPlace) {
  Key k = MakeKey(kPriv, kUUID);
  mpz_srcptr d = k.PrivateKey.D.mpz().get_mpz_t();
  const mp_limb_t* limbs = mpz_limbs_read(d);
  // Saved before the wipe, because the size drops to 0 with it and the loop below would check
  // nothing.
  const size_t n = mpz_size(d);
  // The top byte of this scalar is not zero, so all 32 bytes are in use: 4 limbs where a limb has
  // 8 bytes.
  ASSERT_EQ(n, 32 / sizeof(mp_limb_t));
  zeroKey(k.PrivateKey);
  EXPECT_TRUE(k.PrivateKey.D.IsZero());
  // The same memory, still owned by the number, holds only zeros.
  ASSERT_EQ(mpz_limbs_read(d), limbs);
  for (size_t i = 0; i < n; ++i) EXPECT_EQ(limbs[i], 0u) << i;
  // The public point stays.
  EXPECT_FALSE(k.PrivateKey.Public.X.IsZero());
  zeroKey(k.PrivateKey);  // twice is harmless
}

TEST(NewKeyTest, FromTheGivenSource) {
  // Forty zero bytes reduce to the scalar 1; the UUID comes from the same source.
  auto [k, err] = newKey(testing::Scripted(
      {testing::Repeat(0, 40), FromHex("3198bc9c66725ab3d9954942343ae5b6")}));
  ASSERT_FALSE(err);
  EXPECT_EQ(Hex(*k), std::string(63, '0') + "1");
  EXPECT_EQ(fmt::format("{:x}", k->Address), "7e5f4552091a69125d5dfcb7b8c2659029395bdf");
  // The version and variant bits are set over the random bytes: byte 6 goes from 5a to 4a and byte
  // 8 from d9 to 99.
  EXPECT_EQ(UUIDTextOf(k->Id), kUUID);

  auto [none, ferr] = newKey(testing::Failing("entropy gone"));
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(ferr.Message(), "entropy gone");
}

TEST(NewKeyFromECDSATest, KeepsTheKeyAndDrawsAUUID) {
  auto [priv, err] = crypto::HexToECDSA(kPriv);
  ASSERT_FALSE(err);
  KeyPtr k = newKeyFromECDSA(std::move(priv), testing::Scripted({testing::Repeat(0xab, 16)}));
  EXPECT_EQ(Hex(*k), kPriv);
  EXPECT_EQ(fmt::format("{:x}", k->Address), kAddr);
  // Byte 6 turns from ab to 4b; byte 8 stays ab, because its top two bits are already 10.
  EXPECT_EQ(UUIDTextOf(k->Id), "abababab-abab-4bab-abab-abababababab");
}

using testing::FreeScan;

TEST(StoreNewKeyTest, FailedStoreReturnsTheAccountAndWipesTheKey) {
  testing::FailingStore store("/keys", common::errors::New("disk full"));
  // The hook gets the key while storeNewKey still owns it; afterwards the test has no way to reach
  // it, as no key is returned.
  store.onStore = [](const Key& k) { FreeScan::Arm(k.PrivateKey); };
  FreeScan::Install();
  auto [key, account, err] = storeNewKey(
      store, testing::Scripted({testing::Repeat(0x5a, 40), testing::Repeat(1, 16)}), "pass");
  FreeScan::Remove();

  EXPECT_EQ(err.Message(), "disk full");
  EXPECT_EQ(key, nullptr);
  EXPECT_EQ(FreeScan::leaks, 0);
  EXPECT_EQ(account.URL.Scheme, "keystore");
  EXPECT_EQ(account.URL.Path, store.Stored());
  const std::string addr = fmt::format("{:x}", account.Address);
  EXPECT_TRUE(testing::MatchesDigits(account.URL.Path, "/keys/" + testing::KeyFileNamePattern(addr)))
      << account.URL.Path;
  EXPECT_NE(account.Address, common::Address());
}

TEST(StoreNewKeyTest, FailingSourceGivesNoAccount) {
  testing::FailingStore store("/keys", Error());
  auto [key, account, err] = storeNewKey(store, testing::Failing("no entropy"), "pass");
  EXPECT_EQ(err.Message(), "no entropy");
  EXPECT_EQ(key, nullptr);
  EXPECT_EQ(account, Account());
  // The source fails before there is a key, so the storage is never called.
  EXPECT_TRUE(store.Stored().empty());
}

}  // namespace
}  // namespace state::accounts::keystore
