/*
 * Runs the account cache against real key files in temporary directories and checks its sorted
 * list, its address index, its signal and its log records. Most tests call scanAccounts directly
 * and then read the lists under the lock, which leaves the throttle and the watcher out of play.
 * The reload tests go through accounts and hasAddress instead, with a manual clock and a fake
 * notifier, so that they decide when the throttle fires and whether a watcher runs. Other tests
 * skip the files and drive add, the delete operations and removeAccount with made-up paths.
 */
#include "accounts/keystore/account_cache.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "accounts/keystore/errors.h"
#include "accounts/keystore/keystore_testing.h"
#include "testutil/environment.h"

namespace state::accounts::keystore {
namespace {

using common::Address;
using common::HexToAddress;
using testing::AddressFile;
using testing::FakeNotifier;
using testing::SetModTime;
using testing::WriteFile;

// Three different addresses, none of them zero, because the cache leaves out a file whose address
// is zero.
const std::string kAddr1 = "7e5f4552091a69125d5dfcb7b8c2659029395bdf";
const std::string kAddr2 = "2b5ad5c4795c026514f8317c7a215e218dccd6cf";
const std::string kAddr3 = "6813eb9362372eef6200f3b1dbc3f819671cba69";

// The scheme has to be the one the cache gives its own accounts, since equality covers address,
// scheme and path.
Account KeyStoreAccount(const std::string& addr, const std::string& path) {
  return Account{HexToAddress(addr), URL{"keystore", path}};
}

// The cache's accounts without a reload.
std::vector<Account> Held(accountCache& ac) {
  // accounts() would first run maybeReload, which may start the watcher and scan again, so the
  // list is copied directly under the lock.
  std::lock_guard lock(ac.mu);
  return ac.all;
}

std::pair<Account, Error> Find(accountCache& ac, const Account& a) {
  // find takes no lock of its own and reads both indexes, so the caller has to hold mu.
  std::lock_guard lock(ac.mu);
  return ac.find(a);
}

TEST(AccountCacheTest, ReadsOnlyTheAddressOfEachFile) {
  struct Case {
    std::string name;
    std::string content;
    std::string account;  // the address read, or "" for none
    std::string err;      // the Debug record's error, for none
  };
  const std::string zero(40, '0');
  // The rows from "missing" to "null document" reach the zero address by different routes and
  // share one message. The rows after them fail earlier, in the type check or in the parser.
  const Case cases[] = {
      {"plain", AddressFile(kAddr1), kAddr1, ""},
      {"prefixed upper-case digits", "{\"address\":\"0x7E5F4552091A69125D5DFCB7B8C2659029395BDF\"}",
       kAddr1, ""},
      {"member name in another case", "{\"ADDRESS\":\"" + kAddr1 + "\"}", kAddr1, ""},
      {"exact name before another case",
       "{\"Address\":\"" + kAddr2 + "\",\"address\":\"" + kAddr1 + "\"}", kAddr1, ""},
      {"missing", "{\"crypto\":{},\"version\":3}", "", "missing or zero address"},
      {"empty", "{\"address\":\"\"}", "", "missing or zero address"},
      {"zero", "{\"address\":\"" + zero + "\"}", "", "missing or zero address"},
      {"null", "{\"address\":null}", "", "missing or zero address"},
      {"null document", "null", "", "missing or zero address"},
      {"number", "{\"address\":7}", "",
       "json: member \"address\" of the key file is an integer, want a string"},
      {"array", "[1]", "", "json: the key file is an array, want an object"},
      {"not JSON", "UTC", "",
       "json: parse error at line 1, column 1: syntax error while parsing value - invalid literal"},
      {"empty file", "", "",
       "json: parse error at line 1, column 1: syntax error while parsing value - unexpected end "
       "of input"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testutil::TempDir dir;
    const std::string path = dir.File("UTC--key");
    WriteFile(path, c.content);
    testing::Logs logs;
    // Each row gets a new directory and a new cache, so the scan sees the file as newly created
    // whatever its modification time.
    accountCache ac(dir.Path());
    ASSERT_FALSE(ac.scanAccounts());
    std::vector<Account> held = Held(ac);
    if (c.account.empty()) {
      EXPECT_TRUE(held.empty());
      std::vector<std::string> records = logs.With("Failed to decode keystore key");
      ASSERT_EQ(records.size(), 1u);
      // The path comes before the error in the record. The text " err=" has 5 characters, so the
      // error begins 5 past its position. Only as much of it as c.err is long is compared, so
      // anything the record adds after that is ignored.
      EXPECT_EQ(records[0].substr(0, records[0].find(" err=")), "path=" + path);
      EXPECT_EQ(records[0].substr(records[0].find(" err=") + 5, c.err.size()), c.err);
    } else {
      EXPECT_EQ(held, std::vector<Account>{KeyStoreAccount(c.account, path)});
      EXPECT_EQ(logs.Count("Failed to decode keystore key"), 0u);
    }
  }
}

// A file left out because it held no address is read again only once its
// time passes the latest one seen; then it is an update.
TEST(AccountCacheTest, ARewrittenFileIsReadAgainOnlyAfterALaterTouch) {
  testutil::TempDir dir;
  const std::string a = dir.File("a"), b = dir.File("b");
  WriteFile(a, AddressFile(""));
  SetModTime(a, 1000);
  WriteFile(b, AddressFile(kAddr2));
  // b sets the latest time seen to 2000, although a, the file that matters here, is at 1000.
  SetModTime(b, 2000);
  accountCache ac(dir.Path());
  ASSERT_FALSE(ac.scanAccounts());
  EXPECT_EQ(Held(ac), std::vector<Account>{KeyStoreAccount(kAddr2, b)});

  WriteFile(a, AddressFile(kAddr1));
  // 2000 equals the latest time seen and does not pass it, so the scan leaves the new content
  // unread. One step later, at 2001, the file counts as updated.
  SetModTime(a, 2000);
  ASSERT_FALSE(ac.scanAccounts());
  EXPECT_EQ(Held(ac), std::vector<Account>{KeyStoreAccount(kAddr2, b)});

  SetModTime(a, 2001);
  ASSERT_FALSE(ac.scanAccounts());
  EXPECT_EQ(Held(ac),
            (std::vector<Account>{KeyStoreAccount(kAddr1, a), KeyStoreAccount(kAddr2, b)}));

  // An update replaces the account of its path.
  WriteFile(a, AddressFile(kAddr3));
  // The previous scan raised the latest time to 2001, so 3000 passes it.
  SetModTime(a, 3000);
  ASSERT_FALSE(ac.scanAccounts());
  EXPECT_EQ(Held(ac),
            (std::vector<Account>{KeyStoreAccount(kAddr3, a), KeyStoreAccount(kAddr2, b)}));
  std::lock_guard lock(ac.mu);
  // The old address had only this file, so its whole entry must be gone and not just emptied.
  EXPECT_FALSE(ac.byAddr.contains(HexToAddress(kAddr1)));
  EXPECT_EQ(ac.byAddr.at(HexToAddress(kAddr3)), std::vector<Account>{KeyStoreAccount(kAddr3, a)});
}

TEST(AccountCacheTest, ARescanSignalsOnlyChangesAndNeverWaits) {
  testutil::TempDir dir;
  accountCache ac(dir.Path());
  Signal s;
  ASSERT_FALSE(ac.scanAccounts());
  EXPECT_EQ(ac.notify->TryRecv(&s), common::chan::Status::kNotReady);  // nothing there

  WriteFile(dir.File("a"), AddressFile(kAddr1));
  ASSERT_FALSE(ac.scanAccounts());
  WriteFile(dir.File("b"), AddressFile(kAddr2));
  ASSERT_FALSE(ac.scanAccounts());  // the first signal is still waiting
  // Two rescans found changes, but the channel holds one signal: the second send was dropped
  // without waiting for a receiver.
  EXPECT_EQ(ac.notify->Len(), 1u);
  EXPECT_EQ(ac.notify->TryRecv(&s), common::chan::Status::kOk);
  // Nothing changed since the last scan, so taking the signal out of the channel does not bring
  // another.
  ASSERT_FALSE(ac.scanAccounts());
  EXPECT_EQ(ac.notify->TryRecv(&s), common::chan::Status::kNotReady);
}

TEST(AccountCacheTest, AnUnreadableDirectoryKeepsTheAccounts) {
  testutil::TempDir dir;
  // The keys live in a subdirectory, so that it can be removed while the temporary directory
  // around it remains.
  const std::string keys = dir.File("keys");
  ASSERT_TRUE(std::filesystem::create_directory(keys));
  WriteFile(keys + "/a", AddressFile(kAddr1));
  accountCache ac(keys);
  ASSERT_FALSE(ac.scanAccounts());
  std::filesystem::remove_all(keys);

  testing::Logs logs;
  Error err = ac.scanAccounts();
  EXPECT_EQ(err.Message(), "open " + keys + ": No such file or directory");
  EXPECT_EQ(logs.With("Failed to reload keystore contents"),
            std::vector<std::string>{"err=" + err.Message()});
  // The listing failed before any change was worked out, so the account stays although its file no
  // longer exists.
  EXPECT_EQ(Held(ac), std::vector<Account>{KeyStoreAccount(kAddr1, keys + "/a")});
}

TEST(AccountCacheTest, FindTable) {
  testutil::TempDir dir;
  const std::string p1 = dir.File("UTC--1"), p2 = dir.File("UTC--2"), p3 = dir.File("UTC--3");
  // The first address has two files and the second has one, so a search by address alone is
  // ambiguous for the first and definite for the second. The third address has no file.
  WriteFile(p1, AddressFile(kAddr1));
  WriteFile(p2, AddressFile(kAddr1));
  WriteFile(p3, AddressFile(kAddr2));
  accountCache ac(dir.Path());
  ASSERT_FALSE(ac.scanAccounts());

  const Address zero;
  const Address a1 = HexToAddress(kAddr1), a2 = HexToAddress(kAddr2), a3 = HexToAddress(kAddr3);
  const std::string ambiguous1 = "multiple keys match address (" + p1 + ", " + p2 + ")";
  const std::string ambiguousAll =
      "multiple keys match address (" + p1 + ", " + p2 + ", " + p3 + ")";
  const std::string noMatch = ErrNoMatch.Message();
  struct Case {
    std::string name;
    Account query;
    std::string want;  // the path found, or the error
  };
  // For "path of another address's file" the search is limited to the files of a2; p1 is not among
  // them, so the fallback returns the only one, p3. With the unknown address a3 even a known path
  // finds nothing, because the list searched is empty.
  const Case cases[] = {
      {"address alone, one file", {a2, {}}, p3},
      {"address alone, two files", {a1, {}}, ambiguous1},
      {"address and bare file name", {a1, {"keystore", "UTC--2"}}, p2},
      {"address and full path", {a1, {"keystore", p1}}, p1},
      {"zero address and path", {zero, {"keystore", p3}}, p3},
      {"zero address and bare file name", {zero, {"keystore", "UTC--3"}}, p3},
      {"zero address, unknown path", {zero, {"keystore", dir.File("UTC--9")}}, noMatch},
      {"unknown path falls back to the address", {a2, {"keystore", dir.File("UTC--9")}}, p3},
      {"unknown path, ambiguous address", {a1, {"keystore", dir.File("UTC--9")}}, ambiguous1},
      {"path of another address's file", {a2, {"keystore", p1}}, p3},
      {"path without scheme falls back", {a2, {"", p3}}, p3},
      {"path without scheme, zero address", {zero, {"", p3}}, noMatch},
      {"path with another scheme", {zero, {"ledger", p3}}, noMatch},
      {"unknown address", {a3, {}}, noMatch},
      {"unknown address with a known path", {a3, {"keystore", p3}}, noMatch},
      {"nothing given, several accounts", {zero, {}}, ambiguousAll},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [found, err] = Find(ac, c.query);
    // The temporary paths are absolute and no expected message starts with a slash, so the first
    // character tells a path from an error.
    if (c.want.starts_with("/")) {
      ASSERT_FALSE(err) << err.Message();
      EXPECT_EQ(found.URL, (URL{"keystore", c.want}));
    } else {
      EXPECT_EQ(err.Message(), c.want);
      EXPECT_EQ(found, Account());
    }
  }

  auto [none, err] = Find(ac, {a1, {}});
  // The ambiguity is also available as a typed error, which carries the address and the accounts
  // themselves and not just their paths in a message.
  const AmbiguousAddrError* amb = err.As<AmbiguousAddrError>();
  ASSERT_NE(amb, nullptr);
  EXPECT_EQ(amb->Addr, a1);
  EXPECT_EQ(amb->Matches,
            (std::vector<Account>{KeyStoreAccount(kAddr1, p1), KeyStoreAccount(kAddr1, p2)}));
  EXPECT_TRUE(common::errors::Is(Find(ac, {zero, {"keystore", "UTC--9"}}).second, ErrNoMatch));
}

TEST(AccountCacheTest, AddAndDeleteKeepBothIndexes) {
  testutil::TempDir dir;
  accountCache ac(dir.Path());
  // a and aOther share a path but differ in address, so they are two accounts that the path alone
  // cannot tell apart.
  const Account a = KeyStoreAccount(kAddr1, "/k/a"), b = KeyStoreAccount(kAddr1, "/k/b"),
                c = KeyStoreAccount(kAddr2, "/k/c"), aOther = KeyStoreAccount(kAddr2, "/k/a");
  auto check = [&](std::vector<Account> all, std::vector<Account> of1, std::vector<Account> of2) {
    std::lock_guard lock(ac.mu);
    EXPECT_EQ(ac.all, all);
    auto list = [&](const std::string& addr) {
      auto it = ac.byAddr.find(HexToAddress(addr));
      return it == ac.byAddr.end() ? std::vector<Account>() : it->second;
    };
    EXPECT_EQ(list(kAddr1), of1);
    EXPECT_EQ(list(kAddr2), of2);
    // Each comparison counts as 0 or 1, so the size must equal the number of addresses that still
    // have accounts. An empty list left in the map would make it too large.
    EXPECT_EQ(ac.byAddr.size(), size_t(!of1.empty()) + size_t(!of2.empty()));
  };
  // Added in reverse order on purpose: all comes out sorted as a, b, c, while the list of the
  // first address keeps the order of insertion, b before a.
  ac.add(c);
  ac.add(b);
  ac.add(a);
  check({a, b, c}, {b, a}, {c});
  ac.add(a);  // already there
  check({a, b, c}, {b, a}, {c});
  ac.add(aOther);  // the same URL under another address goes beside it
  check({aOther, a, b, c}, {b, a}, {c, aOther});
  // Path /k/a is cached, but not under this address, so nothing may be removed; the next call has
  // a known address with an unknown path.
  ac.deleteAccount(KeyStoreAccount(kAddr3, "/k/a"));  // not cached
  ac.deleteAccount(KeyStoreAccount(kAddr1, "/k/z"));
  check({aOther, a, b, c}, {b, a}, {c, aOther});
  // aOther has the same URL and must survive, because the address is part of the comparison.
  ac.deleteAccount(a);
  check({aOther, b, c}, {b}, {c, aOther});
  ac.deleteByFile("/k/none");
  check({aOther, b, c}, {b}, {c, aOther});
  // Only c leaves the list of the second address; aOther keeps that entry alive in the map.
  ac.deleteByFile("/k/c");
  check({aOther, b}, {b}, {aOther});
  ac.deleteByFile("/k/b");
  check({aOther}, {}, {aOther});
  ac.deleteAccount(aOther);
  check({}, {}, {});
}

TEST(RemoveAccountTest, RemovesTheFirstEqualOnly) {
  const Account a = KeyStoreAccount(kAddr1, "/k/a"), b = KeyStoreAccount(kAddr2, "/k/b");
  EXPECT_EQ(removeAccount({a, b, a}, a), (std::vector<Account>{b, a}));
  // The address belongs to a and the path to b, so the mixture equals neither and the list comes
  // back unchanged.
  EXPECT_EQ(removeAccount({a, b}, KeyStoreAccount(kAddr1, "/k/b")), (std::vector<Account>{a, b}));
  EXPECT_EQ(removeAccount({a}, Account{a.Address, URL{"other", "/k/a"}}), std::vector<Account>{a});
  EXPECT_EQ(removeAccount({}, a), std::vector<Account>{});
}

// Without a watcher (its registration fails) two reloads within 2 s rescan
// once; with one running, reloads never rescan.
TEST(AccountCacheReloadTest, ThrottledWithoutAWatcherSkippedWithOne) {
  for (bool watching : {false, true}) {
    SCOPED_TRACE(watching ? "watcher running" : "no watcher");
    testutil::TempDir dir;
    // The clock must outlive the timers made from it, because a timer's thread sleeps to its
    // deadline even after the cache is gone.
    common::mclock::ManualClock& clock = testing::LeakedClock();
    // The error given here is what makes the registration fail; an empty one lets the watcher run.
    FakeNotifier notifier(watching ? Error() : common::errors::New("no watch"));
    accountCache ac(dir.Path(), clock, notifier);
    testing::Logs logs;
    WriteFile(dir.File("a"), AddressFile(kAddr1));
    EXPECT_EQ(ac.accounts().size(), 1u);
    // The watcher settles on its own thread, so its state is awaited before anything depends on
    // it.
    ASSERT_TRUE(testing::WaitUntil(
        [&] { return watching ? testing::WatcherRunning(ac) : testing::WatcherIdle(ac); }));
    EXPECT_EQ(notifier.Watches(), 1);

    WriteFile(dir.File("b"), AddressFile(kAddr2));
    // The second file exists, but neither call may scan: in one round the throttle holds them
    // back, in the other the running watcher does.
    EXPECT_EQ(ac.accounts().size(), 1u);
    EXPECT_FALSE(ac.hasAddress(HexToAddress(kAddr2)));
    // The clock may be moved only once the throttle's thread is asleep on it. 1999 ms is then just
    // short of the interval, and the further 1 ms completes the 2000.
    clock.WaitForSleepers(1);  // the throttle
    clock.Advance(std::chrono::milliseconds(1999));
    EXPECT_EQ(ac.accounts().size(), 1u);
    clock.Advance(std::chrono::milliseconds(1));
    // The tick is delivered by another thread, so the test waits for it before expecting a reload.
    ac.awaitThrottle();
    // Without a watcher this call is the one that reloads and finds the second file. It also arms
    // a new throttle, so the accounts call after it only reads the result.
    EXPECT_EQ(ac.hasAddress(HexToAddress(kAddr2)), !watching);
    EXPECT_EQ(ac.accounts().size(), watching ? 1u : 2u);
    EXPECT_EQ(logs.Count("FS scan times"), watching ? 1u : 2u);
    // Each reload that passed the throttle also tried to start the watcher.
    ASSERT_TRUE(testing::WaitUntil([&] { return watching || testing::WatcherIdle(ac); }));
    EXPECT_EQ(notifier.Watches(), watching ? 1 : 2);
  }
}

TEST(AccountCacheReloadTest, AClosedCacheNoLongerReloads) {
  testutil::TempDir dir;
  common::mclock::ManualClock& clock = testing::LeakedClock();
  FakeNotifier notifier(common::errors::New("no watch"));
  accountCache ac(dir.Path(), clock, notifier);
  // This first reload arms the throttle; a cache without one would have nothing to hold back
  // reloads after the close.
  EXPECT_TRUE(ac.accounts().empty());
  clock.WaitForSleepers(1);
  clock.Advance(minReloadInterval);
  ac.awaitThrottle();  // the tick is there, and close must not let it through
  // close drops the cache's own pointer, so a second one is kept to see that the channel itself
  // was closed.
  std::shared_ptr<common::chan::Chan<Signal>> notify = ac.notify;
  ac.close();
  EXPECT_EQ(ac.notify, nullptr);
  EXPECT_TRUE(notify->Closed());

  WriteFile(dir.File("a"), AddressFile(kAddr1));
  EXPECT_TRUE(ac.accounts().empty());
  // A further full interval passes to show that the stopped throttle does not fire again and let a
  // reload through.
  clock.Advance(minReloadInterval);
  EXPECT_TRUE(ac.accounts().empty());
  EXPECT_FALSE(ac.hasAddress(HexToAddress(kAddr1)));
}

}  // namespace
}  // namespace state::accounts::keystore
