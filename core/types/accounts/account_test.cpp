// Account record operations and its constants.
#include "core/types/accounts/account.h"

#include <gtest/gtest.h>

#include "crypto/keccak/keccak.h"

namespace state::core::types::accounts {
namespace {

// Recomputes both hashes from their inputs, so a wrong byte in either table shows up. The byte
// 0x80 is the RLP of the empty string.
TEST(Account, Constants) {
  EXPECT_EQ(emptyCodeHash.Array(), crypto::keccak::Keccak256(std::string_view()));
  const uint8_t rlp_empty_string[] = {0x80};
  EXPECT_EQ(emptyRoot.Array(), crypto::keccak::Keccak256(std::span(rlp_empty_string)));
}

TEST(Account, NewAndReset) {
  Account a = NewAccount();
  EXPECT_FALSE(a.Initialised);
  EXPECT_EQ(a.Root, emptyRoot);
  EXPECT_EQ(a.CodeHash, emptyCodeHash);
  EXPECT_TRUE(a.Balance.IsZero());

  a.Nonce = 5;
  a.Balance = BigInt(7);
  a.Incarnation = 3;
  a.HasStorageSize = true;
  a.StorageSize = 9;
  // One flipped bit already makes the hash differ from the constant, so Reset has to restore it.
  a.Root[0] ^= 1;
  a.CodeHash[0] ^= 1;
  a.Reset();
  EXPECT_TRUE(a.Initialised);
  // This can hold only because Equals leaves out Initialised, which is true in a and false in the
  // new record.
  EXPECT_TRUE(a.Equals(NewAccount()));
  EXPECT_FALSE(a.HasStorageSize);
}

TEST(Account, EqualsComparesEveryFieldButInitialised) {
  const Account base = [] {
    Account a = NewAccount();
    a.Nonce = 1;
    a.Balance = BigInt(2);
    a.Incarnation = 3;
    return a;
  }();
  using Change = void (*)(Account&);
  // One change for each compared field, applied to a fresh copy of base, so a field that Equals
  // misses fails under its own name.
  const std::pair<const char*, Change> changes[] = {
      {"Nonce", [](Account& a) { a.Nonce++; }},
      {"Balance", [](Account& a) { a.Balance += BigInt(1); }},
      {"Root", [](Account& a) { a.Root[31] ^= 1; }},
      {"CodeHash", [](Account& a) { a.CodeHash[0] ^= 1; }},
      {"Incarnation", [](Account& a) { a.Incarnation++; }},
      {"HasStorageSize", [](Account& a) { a.HasStorageSize = true; }},
      {"StorageSize", [](Account& a) { a.StorageSize = 1; }},
  };
  for (const auto& [name, change] : changes) {
    Account b = base;
    change(b);
    EXPECT_FALSE(base.Equals(b)) << name;
  }
  Account b = base;
  b.Initialised = !b.Initialised;
  EXPECT_TRUE(base.Equals(b));
}

TEST(Account, CopiesAreIndependent) {
  Account a = NewAccount();
  // About 1.2e29, too large for 64 bits. Adding to b below would reveal digits shared between the
  // two records.
  a.Balance = BigInt::FromString("123456789012345678901234567890", 10).value();
  a.Nonce = 4;
  a.Initialised = true;
  Account b = a.SelfCopy();
  EXPECT_TRUE(b.Equals(a));
  // Needs its own check, because the Equals above passes whatever this flag holds.
  EXPECT_TRUE(b.Initialised);
  b.Balance += BigInt(1);
  EXPECT_NE(a.Balance, b.Balance);
  Account c = NewAccount();
  c.Copy(a);
  EXPECT_TRUE(c.Equals(a));
}

TEST(Account, EmptyHashesInBothForms) {
  Account a = NewAccount();
  EXPECT_TRUE(a.IsEmptyRoot());
  EXPECT_TRUE(a.IsEmptyCodeHash());
  a.Root = Hash();
  a.CodeHash = Hash();
  EXPECT_TRUE(a.IsEmptyRoot());
  EXPECT_TRUE(a.IsEmptyCodeHash());
  // A single nonzero byte matches neither the constant nor the all-zero form.
  a.Root[5] = 1;
  a.CodeHash[5] = 1;
  EXPECT_FALSE(a.IsEmptyRoot());
  EXPECT_FALSE(a.IsEmptyCodeHash());
  a.SetIncarnation(8);
  EXPECT_EQ(a.GetIncarnation(), 8u);
}

}  // namespace
}  // namespace state::core::types::accounts
