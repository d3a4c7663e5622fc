/*
 * Checks a wallet taken from a key store that holds one account. The fixture makes the store, the
 * account and the wallet anew for each test. Tests change the lock through the store and then look
 * at the wallet, which shows that the wallet follows the store. Expected signatures also come from
 * the store, given hashes worked out here, so a wrong hash or a changed error in the wallet shows
 * up as a difference.
 */
#include "accounts/keystore/wallet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accounts/keystore/errors.h"
#include "accounts/keystore/keystore.h"
#include "accounts/keystore/keystore_testing.h"
#include "crypto/keccak/keccak.h"

namespace state::accounts::keystore {
namespace {

using testing::TestStore;

// Only a view: the characters must outlive the span, which string literals do.
std::span<const uint8_t> Bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

std::vector<uint8_t> Keccak(std::string_view s) {
  crypto::keccak::Digest256 d = crypto::keccak::Keccak256(Bytes(s));
  return {d.begin(), d.end()};
}

// The size check does not stop the constructor, so the wallet is fetched with at(0), which throws
// on an empty list instead of reading past its end.
struct WalletTest : ::testing::Test {
  WalletTest() {
    account = t.NewAccount();
    std::vector<std::shared_ptr<accounts::Wallet>> wallets = t.ks->Wallets();
    EXPECT_EQ(wallets.size(), 1u);
    wallet = wallets.at(0);
  }
  // Declared first so that it is destroyed last: the wallet points to the store without owning it.
  TestStore t;
  Account account;
  std::shared_ptr<accounts::Wallet> wallet;
};

TEST_F(WalletTest, ContainsTable) {
  const common::Address other = common::HexToAddress("0x7e5f4552091a69125d5dfcb7b8c2659029395bdf");
  struct Case {
    std::string name;
    Account a;
    bool contained;
  };
  // The first two rows are the only accepted forms; each other row spoils the address, the scheme
  // or the path, so a check that skips one of them fails here.
  const Case cases[] = {
      {"the account", account, true},
      {"its address with an empty URL", {account.Address, {}}, true},
      {"its address, another key file",
       {account.Address, {"keystore", t.dir.File("UTC--other")}},
       false},
      {"its address, its path without scheme", {account.Address, {"", account.URL.Path}}, false},
      {"its address, another scheme", {account.Address, {"ledger", account.URL.Path}}, false},
      {"another address, its URL", {other, account.URL}, false},
      {"another address, no URL", {other, {}}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(wallet->Contains(c.a), c.contained) << c.name;
}

TEST_F(WalletTest, HoldsOneAccountAndDerivesNothing) {
  EXPECT_EQ(wallet->Accounts(), std::vector<Account>{account});
  EXPECT_EQ(wallet->URL(), account.URL);
  // An Error that tests false means success, so Open takes any passphrase without complaint.
  EXPECT_FALSE(wallet->Open("anything"));
  EXPECT_FALSE(wallet->Close());
  wallet->SelfDerive({}, nullptr);
  auto [derived, err] = wallet->Derive(DerivationPath{0}, true);
  EXPECT_EQ(err, ErrNotSupported);
  EXPECT_EQ(err.Message(), "not supported");
  EXPECT_EQ(derived, Account());
  // Neither SelfDerive nor Derive may have added an account.
  EXPECT_EQ(wallet->Accounts().size(), 1u);
}

TEST_F(WalletTest, StatusFollowsTheKeyStore) {
  EXPECT_EQ(wallet->Status(), std::make_pair(std::string("Locked"), Error()));
  // Unlocked through the store, not the wallet, so a status remembered by the wallet would fail
  // the next check.
  ASSERT_FALSE(t.ks->Unlock(account, "pw"));
  EXPECT_EQ(wallet->Status(), std::make_pair(std::string("Unlocked"), Error()));
  ASSERT_FALSE(t.ks->Lock(account.Address));
  EXPECT_EQ(wallet->Status().first, "Locked");
}

// An account the wallet does not contain fails before the store is asked,
// though the store would sign for its address.
TEST_F(WalletTest, UnknownAccountsNeverReachTheStore) {
  ASSERT_FALSE(t.ks->Unlock(account, "pw"));
  // The address is right and only the key file differs, so the URL alone makes Contains false.
  const Account elsewhere{account.Address, {"keystore", t.dir.File("UTC--other")}};
  // Without this line the errors below could just as well come from the store, and the test would
  // not show who refused.
  ASSERT_FALSE(t.ks->SignHash(elsewhere, Keccak("x")).second);  // the store would
  // An empty transaction will do, since the account check comes before any signing.
  const core::types::Transaction tx;
  EXPECT_EQ(wallet->SignData(elsewhere, "text/plain", Bytes("x")).second, ErrUnknownAccount);
  EXPECT_EQ(wallet->SignDataWithPassphrase(elsewhere, "pw", "text/plain", Bytes("x")).second,
            ErrUnknownAccount);
  EXPECT_EQ(wallet->SignText(elsewhere, Bytes("x")).second, ErrUnknownAccount);
  EXPECT_EQ(wallet->SignTextWithPassphrase(elsewhere, "pw", Bytes("x")).second, ErrUnknownAccount);
  EXPECT_EQ(wallet->SignTx(elsewhere, tx, std::nullopt).second, ErrUnknownAccount);
  EXPECT_EQ(wallet->SignTxWithPassphrase(elsewhere, "pw", tx, std::nullopt).second,
            ErrUnknownAccount);
  EXPECT_EQ(wallet->SignTx(elsewhere, tx, std::nullopt).first, nullptr);
  EXPECT_EQ(wallet->SignTx(elsewhere, tx, std::nullopt).second.Message(), "unknown account");
}

// What each operation signs: the Keccak-256 hash of the data whatever the
// mime type, the hash of the signed-text message for texts.
TEST_F(WalletTest, SignaturesAreTheStoresOfTheRightHashes) {
  ASSERT_FALSE(t.ks->Unlock(account, "pw"));
  // Contained through its empty URL; it is used in turn with the full account below, and both must
  // give the same signatures.
  const Account bare{account.Address, {}};
  const std::vector<uint8_t> dataHash = Keccak("payload");
  const std::vector<uint8_t> textHash = TextAndHash(Bytes("hello")).first;
  const std::vector<uint8_t> wantData = t.ks->SignHash(account, dataHash).first;
  const std::vector<uint8_t> wantText = t.ks->SignHash(account, textHash).first;
  // The errors of the two SignHash calls above are not looked at; the length check makes sure that
  // real signatures, not two empty results, are compared.
  ASSERT_EQ(wantData.size(), 65u);

  for (std::string_view mime : {"text/plain", "application/x-clique-header", ""}) {
    auto [sig, err] = wallet->SignData(bare, mime, Bytes("payload"));
    ASSERT_FALSE(err) << mime;
    EXPECT_EQ(sig, wantData) << mime;
    auto [psig, perr] = wallet->SignDataWithPassphrase(account, "pw", mime, Bytes("payload"));
    ASSERT_FALSE(perr) << mime;
    EXPECT_EQ(psig, wantData) << mime;  // deterministic signatures
  }
  EXPECT_EQ(wallet->SignText(account, Bytes("hello")).first, wantText);
  EXPECT_EQ(wallet->SignTextWithPassphrase(bare, "pw", Bytes("hello")).first, wantText);
  // The account is still unlocked here, yet a wrong passphrase fails: the unlocked key does not
  // stand in for it.
  EXPECT_EQ(wallet->SignTextWithPassphrase(bare, "wrong", Bytes("hello")).second, ErrDecrypt);
  auto [tx, err] = wallet->SignTx(account, core::types::Transaction(), BigInt(1));
  ASSERT_FALSE(err);
  auto [want, werr] = t.ks->SignTx(account, core::types::Transaction(), BigInt(1));
  ASSERT_FALSE(werr);
  // The two calls return separate objects, so the transactions are compared by hash, not by
  // pointer.
  EXPECT_EQ(tx->Hash(), want->Hash());

  ASSERT_FALSE(t.ks->Lock(account.Address));
  // The account is contained, so this error is the store's, passed on unchanged.
  EXPECT_EQ(wallet->SignData(account, "", Bytes("payload")).second, ErrLocked());
  EXPECT_EQ(wallet->SignTx(account, core::types::Transaction(), std::nullopt).second, ErrLocked());
  // The passphrase is enough while the account is locked; no Unlock is needed first.
  EXPECT_FALSE(
      wallet->SignTxWithPassphrase(account, "pw", core::types::Transaction(), std::nullopt).second);
}

}  // namespace
}  // namespace state::accounts::keystore
