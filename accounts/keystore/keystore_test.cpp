/*
 * Exercises a key store through its public calls on temporary directories and checks each outcome
 * in the files on disk, in the cache's answers and in the wallet events a subscriber receives.
 * Most tests build a TestStore and subscribe a buffered channel, then change accounts either by
 * store calls, by writing files and rescanning, or straight in the cache. The last way leaves the
 * wallets stale until the next refresh, which lets a test choose what a single refresh sees. Tests
 * of the updater move a manual clock, and two tests replace the storage with one that keeps its
 * key in memory.
 */
#include "accounts/keystore/keystore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <optional>
#include <string>
#include <vector>

#include "accounts/keystore/errors.h"
#include "accounts/keystore/keystore_testing.h"
#include "accounts/keystore/passphrase.h"
#include "accounts/keystore/wallet.h"
#include "crypto/crypto.h"
#include "testutil/environment.h"
#include "testutil/fixtures.h"
#include "testutil/watchdog.h"

namespace state::accounts::keystore {
namespace {

using common::HexToAddress;
using common::chan::Chan;
using common::chan::Status;
using testing::AddressFile;
using testing::KeyStoreAccess;
using testing::Names;
using testing::TestStore;
using testing::WaitUntil;
using testing::WriteFile;

// The two constants belong together: kAddr is the address of kPriv. KeyDocument and MemoryStore
// pair them by hand, so a change to one needs the matching change to the other.
const std::string kPriv = "7a28b5ba57c53603b0b07b56bba752f7784bf506fa95edc395f5cf6c7514fe9d";
const std::string kAddr = "008aeeda4d805471df9b2a5b0f38a0c3bcba786b";

// EXPECT does not stop the test, so a bad hex string is recorded as a failure and k is still
// returned. Each call parses afresh, which matters because ImportECDSA takes its key over.
crypto::PrivateKey PrivateKey(const std::string& hex = kPriv) {
  auto [k, err] = crypto::HexToECDSA(hex);
  EXPECT_FALSE(err);
  return k;
}

// A version 3 document of kPriv under passphrase.
std::string KeyDocument(std::string_view passphrase) {
  Key k({}, HexToAddress(kAddr), PrivateKey());
  auto [json, err] = EncryptKey(k, passphrase, testing::kLightN, testing::kLightP);
  EXPECT_FALSE(err);
  return json;
}

// Builds the account value alone; no file is created at path, so it can stand for an entry that
// exists just in the cache.
Account At(const std::string& addr, const std::string& path) {
  return Account{HexToAddress(addr), URL{"keystore", path}};
}

// Keeps the order of the wallets, so comparing the result with a list also checks the sorting by
// URL.
std::vector<URL> URLs(const std::vector<std::shared_ptr<accounts::Wallet>>& wallets) {
  std::vector<URL> out;
  for (const auto& w : wallets) out.push_back(w->URL());
  return out;
}

// Arrived("/k/A") gives "+/k/A". Events and the expected lists both use these helpers and so share
// one format.
std::string Arrived(const std::string& path) { return std::string(1, '+').append(path); }
std::string Dropped(const std::string& path) { return std::string(1, '-').append(path); }

// The events waiting in sink, as "+path" for arrivals and "-path" for drops.
std::vector<std::string> Events(Chan<WalletEvent>& sink) {
  std::vector<std::string> out;
  WalletEvent e;
  // TryRecv does not wait: the loop ends as soon as nothing is ready. It therefore suits events
  // that a finished refresh has already sent; an event still on its way from the updater would be
  // missed, and such tests use Recv.
  while (sink.TryRecv(&e) == Status::kOk) {
    // An unknown kind becomes "?", so it breaks the comparison instead of disappearing.
    out.push_back(e.Kind == WalletArrived   ? Arrived(e.Wallet->URL().Path)
                  : e.Kind == WalletDropped ? Dropped(e.Wallet->URL().Path)
                                            : "?");
  }
  return out;
}

TEST(KeyStoreTest, NewAccountIsStoredCachedAndGivenAWallet) {
  TestStore t;
  Chan<WalletEvent> sink(8);
  // Subscribing comes first because a sink gets later events alone; after NewAccount the arrival
  // would already be gone.
  event::SubscriptionPtr sub = t.ks->Subscribe(&sink);
  Account a = t.NewAccount();
  EXPECT_EQ(a.URL.Scheme, "keystore");
  EXPECT_EQ(std::filesystem::path(a.URL.Path).parent_path(), t.dir.Path());
  EXPECT_TRUE(std::filesystem::exists(a.URL.Path));
  EXPECT_TRUE(t.ks->HasAddress(a.Address));
  EXPECT_EQ(t.ks->Accounts(), std::vector<Account>{a});
  EXPECT_EQ(URLs(t.ks->Wallets()), std::vector<URL>{a.URL});
  EXPECT_EQ(Events(sink), std::vector<std::string>{Arrived(a.URL.Path)});
  // The feed works with a pointer to sink, and sink is destroyed before t, so the subscription is
  // ended while both still live.
  sub->Unsubscribe();
}

// Old wallets A and C against cached B, C and D: A dropped, B and D
// arrived, and C's wallet stays the same object.
TEST(KeyStoreTest, RefreshMergesByURL) {
  TestStore t;
  const std::string dir = t.dir.Path();
  // All four share one address, so the URL is the sole thing that can tell their wallets apart in
  // the merge.
  const Account a = At(kAddr, dir + "/A"), b = At(kAddr, dir + "/B"), c = At(kAddr, dir + "/C"),
                d = At(kAddr, dir + "/D");
  Chan<WalletEvent> sink(16);
  event::SubscriptionPtr sub = t.ks->Subscribe(&sink);
  // Adding straight to the cache skips the refresh that NewAccount would do. Both entries are thus
  // picked up together by the Wallets call below.
  t.cache().add(a);
  t.cache().add(c);
  std::vector<std::shared_ptr<accounts::Wallet>> before = t.ks->Wallets();
  EXPECT_EQ(Events(sink), (std::vector<std::string>{Arrived(a.URL.Path), Arrived(c.URL.Path)}));

  t.cache().deleteAccount(a);
  t.cache().add(b);
  t.cache().add(d);
  std::vector<std::shared_ptr<accounts::Wallet>> after = t.ks->Wallets();
  // The events follow URL order across both kinds: A is gone, B is new, C is unchanged and silent,
  // D is new.
  EXPECT_EQ(Events(sink), (std::vector<std::string>{Dropped(a.URL.Path), Arrived(b.URL.Path),
                                                    Arrived(d.URL.Path)}));
  EXPECT_EQ(URLs(after), (std::vector<URL>{b.URL, c.URL, d.URL}));
  // Index 1 is C in both lists, [A, C] before and [B, C, D] after. The comparison is of pointers,
  // so a new wallet with the same URL would fail it.
  EXPECT_EQ(after[1], before[1]);
  EXPECT_TRUE(t.ks->Wallets() == after);  // nothing changed: the same wallets
  EXPECT_TRUE(Events(sink).empty());
  sub->Unsubscribe();
}

// A key file whose address changed under the same path: the first refresh
// drops the old wallet and gives none, the next announces the new one. A
// subscriber's updater refreshes too when a rescan signals, at a moment of
// its own: the refreshes are counted without one, the events with one.
TEST(KeyStoreTest, AChangedAddressTakesTwoRefreshes) {
  const std::string other = "7e5f4552091a69125d5dfcb7b8c2659029395bdf";
  for (bool subscribed : {false, true}) {
    SCOPED_TRACE(subscribed ? "subscribed" : "no subscriber");
    TestStore t;
    const std::string path = t.dir.File("UTC--key");
    WriteFile(path, AddressFile(kAddr));
    // Explicit times, 1000 here and 2000 after the rewrite, make the second version newer whatever
    // the file system's time resolution is.
    testing::SetModTime(path, 1000);
    t.Rescan();
    Chan<WalletEvent> sink(8);
    // With a null sub no updater runs, so the refreshes are exactly the Wallets calls made here.
    event::SubscriptionPtr sub = subscribed ? t.ks->Subscribe(&sink) : nullptr;
    EXPECT_EQ(URLs(t.ks->Wallets()), std::vector<URL>{At(kAddr, path).URL});

    WriteFile(path, AddressFile(other));
    testing::SetModTime(path, 2000);
    t.Rescan();
    if (!subscribed) {
      EXPECT_TRUE(t.ks->Wallets().empty());
    }
    // Makes sure two refreshes have followed the rescan in both runs by the time wallets is read.
    // Without a subscriber the check above was the first; with one, this call may be the first and
    // the next line the second.
    t.ks->Wallets();
    std::vector<std::shared_ptr<accounts::Wallet>> wallets = t.ks->Wallets();
    ASSERT_EQ(wallets.size(), 1u);
    EXPECT_EQ(wallets[0]->Accounts(), std::vector<Account>{At(other, path)});
    if (!subscribed) continue;
    // Arrived(kAddr), Dropped(kAddr), Arrived(other): the last two may come
    // from different refreshes, whose sends are not ordered with each other.
    std::multiset<std::string> events;
    std::vector<Account> arrived;
    for (int i = 0; i < 3; ++i) {
      // Recv waits, unlike Events, because the updater may still be sending after the Wallets
      // calls have returned.
      std::optional<WalletEvent> e = sink.Recv();
      ASSERT_TRUE(e);
      events.insert(e->Kind == WalletArrived ? Arrived(e->Wallet->URL().Path)
                                             : Dropped(e->Wallet->URL().Path));
      // Both arrivals have the same path and look alike in events, so the accounts are kept to
      // tell the old address from the new one.
      if (e->Kind == WalletArrived) arrived.push_back(e->Wallet->Accounts()[0]);
    }
    EXPECT_EQ(events, (std::multiset<std::string>{Arrived(path), Arrived(path), Dropped(path)}));
    const std::vector<Account> want{At(kAddr, path), At(other, path)};
    // The sizes are compared first because this form of is_permutation reads as many elements from
    // want as arrived has.
    EXPECT_TRUE(arrived.size() == want.size() &&
                std::is_permutation(arrived.begin(), arrived.end(), want.begin()));
    sub->Unsubscribe();
  }
}

TEST(KeyStoreTest, ArrivalsAndDropsReachASubscriberInOrder) {
  TestStore t;
  Chan<WalletEvent> sink(8);
  event::SubscriptionPtr sub = t.ks->Subscribe(&sink);
  Account a = t.NewAccount();
  Account b = t.NewAccount();
  ASSERT_FALSE(t.ks->Delete(a, "pw"));
  // These come from three separate refreshes, so they follow the order of the calls, and a appears
  // twice.
  EXPECT_EQ(Events(sink), (std::vector<std::string>{Arrived(a.URL.Path), Arrived(b.URL.Path),
                                                    Dropped(a.URL.Path)}));
  sub->Unsubscribe();
}

// The updater refreshes on a change signal or after 3 s, ends after the
// refresh that follows the last unsubscription, and the next subscription
// starts a new one.
TEST(KeyStoreTest, TheUpdaterLivesWhileSubscriptionsDo) {
  // The Recv calls below have no time limit, so a missing event would hang the test. Declared
  // before t, the watchdog also outlives the store's destructor, which waits for its threads.
  testutil::Watchdog dog("updater");
  TestStore t;
  Chan<WalletEvent> sink(8);
  event::SubscriptionPtr sub = t.ks->Subscribe(&sink);
  // Nothing waits here: the flag must already be set when Subscribe returns.
  EXPECT_TRUE(KeyStoreAccess::Updating(*t.ks));

  // A cache change signalled after a rescan.
  WriteFile(t.dir.File("UTC--1"), AddressFile(kAddr));
  t.Rescan();
  // The clock has not been advanced, so this arrival cannot be due to the 3 second cycle.
  std::optional<WalletEvent> e = sink.Recv();
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->Kind, WalletArrived);
  EXPECT_EQ(e->Wallet->URL().Path, t.dir.File("UTC--1"));

  // No signal: the refresh cycle. The cache changes without a rescan.
  const Account quiet = At(kAddr, t.dir.File("UTC--2"));
  t.cache().add(quiet);
  // The cycle timer of this round, and that of the round before, which
  // sleeps on to its deadline though stopped.
  t.clock.WaitForSleepers(2);
  t.clock.Advance(walletRefreshCycle);
  e = sink.Recv();
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->Wallet->URL(), quiet.URL);

  sub->Unsubscribe();
  // Unsubscribing does not wake the updater; it notices the missing subscriber after its next
  // refresh, which the signal below brings on without moving the clock.
  EXPECT_TRUE(KeyStoreAccess::Updating(*t.ks));
  KeyStoreAccess::SignalChange(*t.ks);
  // The thread ends at its own moment, hence the polling. The count of 1 further down relies on
  // the old updater being gone.
  ASSERT_TRUE(WaitUntil([&] { return testing::StoreThreadsEnded(*t.ks); }));

  Chan<WalletEvent> again(8);
  event::SubscriptionPtr sub2 = t.ks->Subscribe(&again);
  EXPECT_TRUE(KeyStoreAccess::Updating(*t.ks));
  EXPECT_EQ(KeyStoreAccess::Threads(*t.ks), 1);
  WriteFile(t.dir.File("UTC--3"), AddressFile(kAddr));
  t.Rescan();
  e = again.Recv();
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->Wallet->URL().Path, t.dir.File("UTC--3"));
  sub2->Unsubscribe();
}

// After Close the change signal is closed: the updater ends instead of
// waking for nothing, though a subscription remains.
TEST(KeyStoreTest, TheUpdaterEndsOnceClosed) {
  testutil::Watchdog dog("updater after close");
  TestStore t;
  Chan<WalletEvent> sink(8);
  event::SubscriptionPtr sub = t.ks->Subscribe(&sink);
  t.ks->Close();
  t.ks->Close();  // once only
  // The subscription still stands and the clock has not moved, so the closed signal is what ends
  // the thread.
  ASSERT_TRUE(WaitUntil([&] { return testing::StoreThreadsEnded(*t.ks); }));
  sub->Unsubscribe();
}

TEST(KeyStoreTest, ImportMakesNoDuplicateCheck) {
  TestStore t;
  const std::string doc = KeyDocument("old");
  auto [first, err1] = t.ks->Import(doc, "old", "new");
  ASSERT_FALSE(err1) << err1.Message();
  auto [second, err2] = t.ks->Import(doc, "old", "new");
  ASSERT_FALSE(err2) << err2.Message();
  // One address, two files: each Import writes a new one.
  EXPECT_NE(first.URL, second.URL);
  t.Rescan();  // as the watcher does after the files' events
  EXPECT_EQ(first.Address, HexToAddress(kAddr));
  EXPECT_EQ(Names(t.dir.Path()).size(), 2u);

  // With an empty URL the lookup goes by address alone, which is ambiguous while both files are
  // cached.
  const Account byAddress{HexToAddress(kAddr), {}};
  auto [none, ferr] = t.ks->Find(byAddress);
  ASSERT_NE(ferr.As<AmbiguousAddrError>(), nullptr) << ferr.Message();
  EXPECT_EQ(ferr.As<AmbiguousAddrError>()->Matches.size(), 2u);
  // Unlock uses the same lookup, so it fails before the passphrase is tried.
  EXPECT_NE(t.ks->Unlock(byAddress, "new").As<AmbiguousAddrError>(), nullptr);
  EXPECT_FALSE(t.ks->Unlock(first, "new"));  // a path still picks one

  std::filesystem::remove(second.URL.Path);
  t.Rescan();
  auto [found, err] = t.ks->Find(byAddress);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(found, first);

  auto [bad, berr] = t.ks->Import(doc, "wrong", "new");
  EXPECT_EQ(berr, ErrDecrypt);
  EXPECT_EQ(bad, Account());
  // Still the one remaining file: decryption fails before anything is stored.
  EXPECT_EQ(Names(t.dir.Path()).size(), 1u);
}

TEST(KeyStoreTest, ImportECDSARefusesAStoredAddress) {
  TestStore t;
  auto [a, err] = t.ks->ImportECDSA(PrivateKey(), "pw");
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(a.Address, HexToAddress(kAddr));
  // Unlocking shows that the stored file decrypts under the passphrase given to the import.
  EXPECT_FALSE(t.ks->Unlock(a, "pw"));
  auto [again, aerr] = t.ks->ImportECDSA(PrivateKey(), "pw");
  EXPECT_EQ(aerr, ErrAccountAlreadyExists);
  EXPECT_EQ(aerr.Message(), "account already exists");
  EXPECT_EQ(again, Account());
  EXPECT_EQ(Names(t.dir.Path()).size(), 1u);
}

TEST(KeyStoreTest, ImportPreSaleKey) {
  TestStore t;
  const std::string wallet =
      "{\"encseed\":\"000102030405060708090a0b0c0d0e0fa57e69eddfca51340bb8a7df8db4bb6c370eaea1e96d"
      "7cd75dc8080f378cd81c\",\"ethaddr\":\"b643f9d04b3f5126e089e08a400072c08cc6d924\","
      "\"email\":\"a@b.c\",\"btcaddr\":\"1BTC\"}";
  auto [bad, berr] = t.ks->ImportPreSaleKey(wallet, "bar");
  EXPECT_EQ(berr, ErrDecrypt);
  EXPECT_TRUE(Names(t.dir.Path()).empty());

  auto [a, err] = t.ks->ImportPreSaleKey(wallet, "foo");
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(a.Address, HexToAddress("b643f9d04b3f5126e089e08a400072c08cc6d924"));
  EXPECT_TRUE(t.ks->HasAddress(a.Address));
  EXPECT_TRUE(std::filesystem::exists(a.URL.Path));
  // The presale password also encrypts the new key file, so the same word unlocks it.
  EXPECT_FALSE(t.ks->Unlock(a, "foo"));
}

// A storage whose one key is kPriv, read from nowhere; it writes nothing.
class MemoryStore final : public keyStore {
 public:
  explicit MemoryStore(std::string dir) : dir_(std::move(dir)) {}
  // Address and file name are ignored: "pw" yields the key at kAddr and any other passphrase
  // ErrDecrypt. Accounts used with this storage therefore carry kAddr.
  std::pair<KeyPtr, Error> GetKey(const common::Address&, const std::string&,
                                  std::string_view auth) const override {
    if (auth != "pw") return {nullptr, ErrDecrypt};
    return {std::make_unique<Key>(std::vector<uint8_t>(), HexToAddress(kAddr), PrivateKey()),
            Error()};
  }
  std::string JoinPath(const std::string& filename) const override { return dir_ + "/" + filename; }
  // Reports success although nothing is kept.
  Error StoreKey(const std::string&, const Key&, std::string_view) const override { return {}; }

 private:
  std::string dir_;
};

TEST(KeyStoreTest, ExportWritesNothing) {
  TestStore t;
  auto [a, err] = t.ks->ImportECDSA(PrivateKey(), "pw");
  ASSERT_FALSE(err);
  // Names and contents are recorded before the export, so both an extra file and a rewritten one
  // would show.
  const std::vector<std::string> names = Names(t.dir.Path());
  const std::string stored = testutil::ReadFile(a.URL.Path);

  auto [bad, berr] = t.ks->Export(a, "wrong", "next");
  EXPECT_EQ(berr, ErrDecrypt);
  EXPECT_TRUE(bad.empty());
  auto [doc, xerr] = t.ks->Export(a, "pw", "next");
  ASSERT_FALSE(xerr) << xerr.Message();
  EXPECT_EQ(Names(t.dir.Path()), names);
  EXPECT_EQ(testutil::ReadFile(a.URL.Path), stored);
  auto [key, derr] = DecryptKey(doc, "next");
  ASSERT_FALSE(derr) << derr.Message();
  EXPECT_EQ(key->Address, HexToAddress(kAddr));
  // The document states its own scrypt cost, which reveals the settings Export chose.
  const nlohmann::json params = nlohmann::json::parse(doc)["crypto"]["kdfparams"];
  EXPECT_EQ(params["n"], testing::kLightN);
  EXPECT_EQ(params["p"], testing::kLightP);

  // Another storage has no settings of its own: the standard ones.
  testutil::TempDir other;
  // The environment is borrowed, not owned: t, with its notifier, is declared earlier and so
  // outlives ks.
  auto ks = NewKeyStore(std::make_unique<MemoryStore>(other.Path()), other.Path(),
                        KeyStoreEnv{&testing::LeakedClock(), &t.notifier, SystemRandom()});
  const Account m = At(kAddr, other.File("UTC--m"));
  // There is no key file to scan, so the entry is put in the cache by hand for Export's lookup to
  // find.
  KeyStoreAccess::Cache(*ks).add(m);
  auto [standard, serr] = ks->Export(m, "pw", "next");
  ASSERT_FALSE(serr) << serr.Message();
  const nlohmann::json sparams = nlohmann::json::parse(standard)["crypto"]["kdfparams"];
  EXPECT_EQ(sparams["n"], StandardScryptN);
  EXPECT_EQ(sparams["p"], StandardScryptP);
}

TEST(KeyStoreTest, UpdateReencryptsInPlace) {
  TestStore t;
  Account a = t.NewAccount("old");
  const std::string stored = testutil::ReadFile(a.URL.Path);
  EXPECT_EQ(t.ks->Update(a, "wrong", "new"), ErrDecrypt);
  EXPECT_EQ(testutil::ReadFile(a.URL.Path), stored);
  ASSERT_FALSE(t.ks->Update(a, "old", "new"));
  EXPECT_EQ(Names(t.dir.Path()).size(), 1u);
  // The old passphrase must fail as well; a single file that still opened with it would mean the
  // contents were not re-encrypted.
  EXPECT_EQ(t.ks->Unlock(a, "old"), ErrDecrypt);
  EXPECT_FALSE(t.ks->Unlock(a, "new"));
}

TEST(KeyStoreTest, DeleteProvesThePassphraseFirst) {
  TestStore t;
  Account a = t.NewAccount();
  EXPECT_EQ(t.ks->Delete(a, "wrong"), ErrDecrypt);
  EXPECT_TRUE(std::filesystem::exists(a.URL.Path));
  EXPECT_TRUE(t.ks->HasAddress(a.Address));
  EXPECT_EQ(t.ks->Wallets().size(), 1u);

  ASSERT_FALSE(t.ks->Delete(a, "pw"));
  EXPECT_FALSE(std::filesystem::exists(a.URL.Path));
  EXPECT_FALSE(t.ks->HasAddress(a.Address));
  EXPECT_TRUE(t.ks->Wallets().empty());
  // The lookup now fails before the passphrase is looked at, so the error is ErrNoMatch even
  // though "pw" was right.
  EXPECT_EQ(t.ks->Delete(a, "pw"), ErrNoMatch);
}

// A file that cannot be removed keeps its cache entry.
TEST(KeyStoreTest, AFailedRemovalLeavesTheCache) {
  testutil::TempDir dir;
  testing::FakeNotifier notifier;
  auto ks = NewKeyStore(std::make_unique<MemoryStore>(dir.Path()), dir.Path(),
                        KeyStoreEnv{&testing::LeakedClock(), &notifier, SystemRandom()});
  const Account m = At(kAddr, dir.File("UTC--gone"));
  KeyStoreAccess::Cache(*ks).add(m);
  // The passphrase is accepted, since the key comes from memory, and the removal is the step that
  // fails because no file exists at that path.
  EXPECT_EQ(ks->Delete(m, "pw").Message(),
            "remove " + dir.File("UTC--gone") + ": No such file or directory");
  EXPECT_TRUE(ks->HasAddress(m.Address));
}

// The real constructor: a clean absolute directory, the system's clock and
// notification service.
TEST(KeyStoreTest, NewKeyStoreOverAPassphraseStore) {
  testutil::Watchdog dog("real key store");
  testutil::TempDir dir;
  // The path reduces to the keystore directory directly under dir; "." and "sub/.." cancel out,
  // and sub is not created by the test.
  auto ks = NewKeyStore(dir.Path() + "/./sub/../keystore", testing::kLightN, testing::kLightP);
  auto [a, err] = ks->NewAccount("pw");
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(std::filesystem::path(a.URL.Path).parent_path(), dir.File("keystore"));
  EXPECT_FALSE(ks->Unlock(a, "pw"));
  // Signing works because of the unlock just above; without it the result would be ErrLocked().
  EXPECT_FALSE(ks->SignHash(a, std::vector<uint8_t>(32, 1)).second);
  EXPECT_EQ(ks->Accounts(), std::vector<Account>{a});
}

TEST(KeyStoreTest, StartUpValues) {
  EXPECT_EQ(KeyStoreType(), std::type_index(typeid(KeyStore)));
  EXPECT_EQ(ErrLocked().Message(), "authentication needed: password or unlock");
  EXPECT_TRUE(common::errors::Is(ErrLocked(), ErrLocked()));
  // Equal wording is not enough: a new error built from the same text does not match, while two
  // calls of ErrLocked() do. Callers can thus tell this condition from other authentication
  // errors.
  EXPECT_FALSE(common::errors::Is(accounts::NewAuthNeededError("password or unlock"), ErrLocked()));
}

}  // namespace
}  // namespace state::accounts::keystore
