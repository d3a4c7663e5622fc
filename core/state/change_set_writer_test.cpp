/*
 * Tests the account comparison, the two encodings of an original account, and the change sets the
 * writer builds from flush calls. The table tests give each case a fresh writer, make the calls,
 * then compare the resulting set with the expected bytes or with nothing recorded. Expected keys
 * are rebuilt with the same hashing and key helpers the writer uses, so these tests check which
 * key is chosen, not the hash function itself.
 */
#include "core/state/change_set_writer.h"

#include <gtest/gtest.h>

#include <sstream>

#include "common/dbutils/keys.h"
#include "common/hasher.h"
#include "core/state/original_account.h"
#include "core/state/state_testing.h"

namespace state::core::state {
namespace {

using testing::Addr;
using testing::Word;
using types::accounts::emptyCodeHash;
using types::accounts::emptyRoot;

// Reset makes the record a present one with the empty root and code hash, unlike a
// default-constructed Account, which the tests use as the absent one.
Account Live(int64_t balance, uint64_t nonce = 0) {
  Account a;
  a.Reset();
  a.Balance = balance;
  a.Nonce = nonce;
  return a;
}

Bytes StorageKey(const Address& a, uint64_t inc, const Hash& key) {
  // Takes the hashes without looking at the errors; a failed hash would show up as a key mismatch
  // in the test.
  return common::dbutils::GenerateCompositeStorageKey(common::HashData(a.View()).first, inc,
                                                      common::HashData(key.View()).first);
}

// The one change recorded for key, or nullopt.
std::optional<Bytes> Find(const common::changeset::ChangeSet& cs, const Bytes& key) {
  for (const auto& c : cs.Changes) {
    // A change without a value is returned as empty bytes, so nullopt is left to mean that the key
    // was not recorded at all.
    if (c.Key == key) return c.Value.value_or(Bytes{});
  }
  return std::nullopt;
}

TEST(AccountsEqual, Table) {
  Account base = Live(5, 1);
  struct Case {
    const char* name;
    void (*change)(Account&);
    bool equal;
  };
  // Each case alters one aspect of a copy of base, so a failure points to a single field. The
  // lambdas capture nothing, which lets them convert to plain function pointers.
  const Case cases[] = {
      {"same", [](Account&) {}, true},
      {"nonce", [](Account& a) { a.Nonce = 2; }, false},
      {"balance", [](Account& a) { a.Balance = 6; }, false},
      {"root", [](Account& a) { a.Root = Word(1); }, false},
      {"code hash", [](Account& a) { a.CodeHash = Word(1); }, false},
      {"code hash zero vs empty", [](Account& a) { a.CodeHash = Hash{}; }, false},
      {"incarnation ignored", [](Account& a) { a.Incarnation = 9; }, true},
      {"storage size ignored",
       [](Account& a) {
         a.HasStorageSize = true;
         a.StorageSize = 3;
       },
       true},
      {"one absent", [](Account& a) { a.Initialised = false; }, false},
  };
  for (const Case& tc : cases) {
    Account other = base.SelfCopy();
    tc.change(other);
    // Compared in both directions, since the function must not depend on which record is the
    // original.
    EXPECT_EQ(accountsEqual(base, other), tc.equal) << tc.name;
    EXPECT_EQ(accountsEqual(other, base), tc.equal) << tc.name;
  }
  // Two absent records compare without their balances; two zero code hashes match.
  Account a, b;
  // The balances now differ, 1 against the default, and must be ignored because neither record is
  // present.
  a.Balance = 1;
  a.CodeHash = b.CodeHash = Hash{};
  EXPECT_TRUE(accountsEqual(a, b));
}

TEST(OriginalAccountData, Forms) {
  Account absent;
  EXPECT_TRUE(originalAccountData(absent, true).empty());
  EXPECT_TRUE(originalAccountData(absent, false).empty());

  Account contract = Live(7, 2);
  contract.CodeHash = Word(0xc0de);
  contract.Root = Word(0x4007);
  // Same balance and nonce as the contract but with empty hashes, so its full encoding is what the
  // contract's must look like once the hashes are omitted.
  Account plain = Live(7, 2);
  const Bytes omitted = originalAccountData(contract, true);
  EXPECT_EQ(omitted, originalAccountData(plain, false));
  EXPECT_EQ(contract.CodeHash, Word(0xc0de));  // the caller's record is untouched
  Account back;
  // Decoding the full form must give back both hashes, which shows that they were really written.
  ASSERT_FALSE(back.DecodeForStorage(originalAccountData(contract, false)));
  EXPECT_EQ(back.CodeHash, Word(0xc0de));
  EXPECT_EQ(back.Root, Word(0x4007));
}

TEST(ChangeSetWriter, EmptyWriterKeyLengths) {
  ChangeSetWriter w;
  auto [accounts, aerr] = w.GetAccountChanges();
  ASSERT_FALSE(aerr);
  EXPECT_EQ(accounts.Len(), 0u);
  // The key sizes come from the kind of change set, so they must be right even when no change was
  // added.
  EXPECT_EQ(accounts.KeySize(), 32u);
  auto [storage, serr] = w.GetStorageChanges();
  ASSERT_FALSE(serr);
  EXPECT_EQ(storage.Len(), 0u);
  EXPECT_EQ(storage.KeySize(), 72u);
}

TEST(ChangeSetWriter, StorageRecords) {
  const Address a = Addr(1);
  struct Case {
    const char* name;
    uint64_t inc;
    Hash original, value;
    uint64_t keyInc;                // incarnation of the recorded key
    std::optional<Bytes> recorded;  // nullopt: nothing recorded
  };
  // Has 30 leading zero bytes and two significant ones, enough to show that trimming stops at the
  // first non-zero byte.
  Hash twoBytes = Word(0x0102);
  const Case cases[] = {
      {"equal records nothing", 3, Word(5), Word(5), 3, std::nullopt},
      {"zero original is empty", 3, Hash{}, Word(5), 3, Bytes{}},
      {"leading zeros trimmed", 3, twoBytes, Hash{}, 3, Bytes{0x01, 0x02}},
      {"incarnation 0 keyed as 1", 0, Word(9), Word(8), 1, Bytes{0x09}},
  };
  for (const Case& tc : cases) {
    ChangeSetWriter w;
    // The slot key is the same in all cases; only the incarnation and the two values vary.
    ASSERT_FALSE(w.WriteAccountStorage({}, a, tc.inc, Word(7), tc.original, tc.value));
    auto [storage, err] = w.GetStorageChanges();
    ASSERT_FALSE(err);
    if (!tc.recorded) {
      EXPECT_EQ(storage.Len(), 0u) << tc.name;
      continue;
    }
    // Must stop here on a wrong count, because the lines below index the first change.
    ASSERT_EQ(storage.Len(), 1u) << tc.name;
    EXPECT_EQ(storage.Changes[0].Key, StorageKey(a, tc.keyInc, Word(7))) << tc.name;
    EXPECT_EQ(storage.Changes[0].Value, tc.recorded) << tc.name;
  }
}

TEST(ChangeSetWriter, AccountRecords) {
  const Address a = Addr(1);
  const Bytes key = common::HashData(a.View()).first.Bytes();
  Account contract = Live(5, 1);
  contract.CodeHash = Word(0xc0de);
  contract.Root = Word(0x4007);
  // Builds the account's current record: a copy of the contract in which only the balance may
  // differ. A balance of 5 therefore means unchanged and 6 means changed.
  auto now = [&](int64_t balance) {
    auto p = std::make_shared<Account>(contract.SelfCopy());
    p->Balance = balance;
    return p;
  };

  struct Case {
    const char* name;
    std::function<void(ChangeSetWriter&)> run;
    std::optional<Bytes> recorded;
  };
  // Cases that touch a slot write it before updating the account, the order in which the writer
  // can notice the storage change.
  const Case cases[] = {
      {"unchanged update records nothing",
       [&](ChangeSetWriter& w) { ASSERT_FALSE(w.UpdateAccountData({}, a, contract, now(5))); },
       std::nullopt},
      {"equal slot write leaves the account out",
       [&](ChangeSetWriter& w) {
         ASSERT_FALSE(w.WriteAccountStorage({}, a, 1, Word(1), Word(2), Word(2)));
         ASSERT_FALSE(w.UpdateAccountData({}, a, contract, now(5)));
       },
       std::nullopt},
      {"update omits hashes",
       [&](ChangeSetWriter& w) { ASSERT_FALSE(w.UpdateAccountData({}, a, contract, now(6))); },
       originalAccountData(contract, true)},
      {"storage change records an unchanged account",
       [&](ChangeSetWriter& w) {
         ASSERT_FALSE(w.WriteAccountStorage({}, a, 1, Word(1), Word(2), Word(3)));
         ASSERT_FALSE(w.UpdateAccountData({}, a, contract, now(5)));
       },
       originalAccountData(contract, true)},
      {"delete keeps hashes",
       [&](ChangeSetWriter& w) { ASSERT_FALSE(w.DeleteAccount({}, a, contract)); },
       originalAccountData(contract, false)},
      {"absent original updated is empty",
       [&](ChangeSetWriter& w) { ASSERT_FALSE(w.UpdateAccountData({}, a, Account{}, now(1))); },
       Bytes{}},
      {"absent original deleted is empty",
       [&](ChangeSetWriter& w) { ASSERT_FALSE(w.DeleteAccount({}, a, Account{})); }, Bytes{}},
  };
  for (const Case& tc : cases) {
    ChangeSetWriter w;
    // An ASSERT that fails inside the lambda leaves only the lambda, so the checks below still run
    // and name the case.
    tc.run(w);
    auto [accounts, err] = w.GetAccountChanges();
    ASSERT_FALSE(err);
    // Tells an empty record, expected for an absent original, from no record, expected for an
    // unchanged account.
    EXPECT_EQ(Find(accounts, key), tc.recorded) << tc.name;
    EXPECT_EQ(accounts.Len(), tc.recorded ? 1u : 0u) << tc.name;
  }
  // If both forms were equal, the update and delete cases above could not tell kept hashes from
  // omitted ones.
  EXPECT_NE(originalAccountData(contract, true), originalAccountData(contract, false));
}

TEST(ChangeSetWriter, PrintChangedAccounts) {
  ChangeSetWriter w;
  // Even an absent original is listed, because a deletion is recorded without comparing anything.
  ASSERT_FALSE(w.DeleteAccount({}, Addr(0xab), Account{}));
  const std::string want =
      "Account Changes\n0x00000000000000000000000000000000000000ab\n" + std::string(42, '-') + "\n";
  std::ostringstream out;
  w.PrintChangedAccounts(out);
  EXPECT_EQ(out.str(), want);
  // Without a stream the list goes to standard output.
  ::testing::internal::CaptureStdout();
  // Must run after the capture starts, as the default stream is std::cout.
  w.PrintChangedAccounts();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), want);
}

}  // namespace
}  // namespace state::core::state
