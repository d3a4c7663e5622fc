/*
 * Pins the signed-text message and digest, the account's equality and JSON form, and the identity
 * of authentication errors. The JSON test carries one account through successive reads, so its
 * later expectations depend on what the earlier reads left in it.
 */
#include "accounts/accounts.h"

#include <gtest/gtest.h>

#include <string>

#include "common/bytes.h"

namespace state::accounts {
namespace {

// The span borrows the characters of s, so the string behind it must live until the call that uses
// the span returns.
std::span<const uint8_t> Bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

TEST(TextAndHashTest, Digests) {
  struct Case {
    std::string data;
    std::string hash;
  };
  const Case cases[] = {
      {"", "5f35dce98ba4fba25530a026ed80b2cecdaa31091ba4958b99b52ea1d068adad"},
      {"hello", "50b2c43fd39106bafbba0da34fc430e1f91e3c96ea2acee2bc34119f92b37750"},
  };
  for (const Case& c : cases) {
    auto [hash, msg] = TextAndHash(Bytes(c.data));
    EXPECT_EQ(common::Bytes2Hex(hash), c.hash) << c.data;
    EXPECT_EQ(msg, "\x19" "Ethereum Signed Message:\n" + std::to_string(c.data.size()) + c.data);
  }
  // The length counts bytes, and binary data passes unchanged.
  const std::string binary("\0\xff\n", 3);
  // The explicit length 3 keeps the leading zero byte in the string; without it the literal would
  // end there and be empty.
  EXPECT_EQ(TextAndHash(Bytes(binary)).second,
            std::string("\x19" "Ethereum Signed Message:\n3") + binary);
}

TEST(AccountTest, EqualityAndJSON) {
  Account a{common::HexToAddress("0x7e5f4552091a69125d5dfcb7b8c2659029395bdf"),
            URL{"keystore", "/ks/UTC--1"}};
  Account b = a;
  EXPECT_EQ(a, b);
  // Each field is changed alone on a fresh copy, so a comparison that skipped path or scheme would
  // fail here.
  b.URL.Path = "/ks/UTC--2";
  EXPECT_NE(a, b);
  b = a;
  b.URL.Scheme = "ledger";
  EXPECT_NE(a, b);

  const std::string json =
      "{\"address\":\"0x7e5f4552091a69125d5dfcb7b8c2659029395bdf\",\"url\":\"keystore:///ks/UTC--1\"}";
  EXPECT_EQ(a.MarshalJSON(), json);
  Account read;
  ASSERT_FALSE(read.UnmarshalJSON(json));
  EXPECT_EQ(read, a);
  // Covers two rules at once: the upper-case member name still matches, and the absent url keeps
  // the value from the previous read.
  ASSERT_FALSE(read.UnmarshalJSON("{\"ADDRESS\":\"0x0000000000000000000000000000000000000001\"}"));
  EXPECT_EQ(read.Address, common::HexToAddress("0x01"));
  EXPECT_EQ(read.URL, a.URL);

  // A bad member leaves the whole account alone.
  Account kept = read;
  EXPECT_TRUE(read.UnmarshalJSON("{\"address\":\"0x02\",\"url\":\"keystore:///x\"}"));
  // The address here is well formed and is read before the url fails, so this case catches a
  // reader that writes members straight into the account.
  EXPECT_TRUE(read.UnmarshalJSON("{\"address\":\"0x0000000000000000000000000000000000000003\","
                                 "\"url\":\"no scheme\"}"));
  EXPECT_TRUE(read.UnmarshalJSON("[]"));
  EXPECT_EQ(read, kept);
}

TEST(AuthNeededErrorTest, MessageAndFields) {
  Error err = NewAuthNeededError("PIN");
  EXPECT_EQ(err.Message(), "authentication needed: PIN");
  const AuthNeededError* info = err.As<AuthNeededError>();
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->Needed, "PIN");
  // Each value is its own error.
  EXPECT_FALSE(common::errors::Is(err, NewAuthNeededError("PIN")));
  // Wrapping keeps the inner error findable by identity, although its message now starts with
  // "sign: ".
  EXPECT_TRUE(common::errors::Is(common::errors::Errorf("sign: {}", err), err));
}

}  // namespace
}  // namespace state::accounts
