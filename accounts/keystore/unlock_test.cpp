// Unlocks, their deadlines and Lock, and signing with unlocked keys or with
// a passphrase.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "accounts/keystore/errors.h"
#include "accounts/keystore/keystore.h"
#include "accounts/keystore/keystore_testing.h"
#include "core/types/transaction_signing.h"
#include "crypto/crypto.h"
#include "crypto/signature.h"
#include "testutil/watchdog.h"

namespace state::accounts::keystore {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::KeyStoreAccess;
using testing::TestStore;
using testing::WaitUntil;

const std::vector<uint8_t> kHash(32, 0x42);

// Judged by signing: an account counts as unlocked when its key really makes a signature, and any
// error counts as locked.
bool Unlocked(KeyStore& ks, const Account& a) { return !ks.SignHash(a, kHash).second; }

// The address that made sig of hash.
common::Address Signer(std::span<const uint8_t> hash, std::span<const uint8_t> sig) {
  // The public key is recovered from the signature itself, so an address equal to the account's
  // shows that the account's key made it.
  auto [pub, err] = crypto::Ecrecover(hash, sig);
  EXPECT_FALSE(err) << err.Message();
  auto [key, kerr] = crypto::UnmarshalPubkey(pub);
  EXPECT_FALSE(kerr);
  return crypto::PubkeyToAddress(key);
}

// Each row runs on a store of its own; after each step the expiry waits
// still running and whether the account signs are checked. Before time is
// moved, every timer that should be sleeping is: a timed unlock names the
// sleepers then (an expiry cancelled by a newer unlock keeps its timer
// sleeping to the old deadline).
TEST(UnlockTest, Table) {
  enum Op { kUnlock, kTimed, kLock, kAdvance };
  // d is the timeout of kTimed and the distance of kAdvance; the other two operations ignore it.
  struct Step {
    Op op;
    milliseconds d;
    int sleepers;  // kTimed: timers asleep afterwards
    int waits;     // expiry waits that have not ended
    bool unlocked;
  };
  struct Row {
    std::string name;
    std::vector<Step> steps;
  };
  const milliseconds none{0}, s10 = seconds(10);
  // In the row "timed replaced by timed" the first deadline is at 10 s and the second, set at 5 s,
  // at 15 s. The second unlock closes the first one's abort, so one wait is left although two
  // timers sleep; at 11 s the account still signs, at 15 s it is locked. In "timed, Lock, then
  // timed again" Lock leaves the first wait running, hence two waits; the one that ends at 10 s
  // finds another entry in the map and leaves it alone.
  const Row rows[] = {
      {"without limit", {{kUnlock, none, 0, 0, true}, {kAdvance, seconds(3600), 0, 0, true}}},
      {"timed, expires",
       {{kTimed, s10, 1, 1, true},
        {kAdvance, milliseconds(9999), 0, 1, true},
        {kAdvance, milliseconds(1), 0, 0, false}}},
      {"timed, then without limit",
       {{kTimed, s10, 1, 1, true}, {kUnlock, none, 0, 0, true}, {kAdvance, s10, 0, 0, true}}},
      {"without limit, then timed: unchanged",
       {{kUnlock, none, 0, 0, true}, {kTimed, s10, 0, 0, true}, {kAdvance, s10, 0, 0, true}}},
      {"timed replaced by timed",
       {{kTimed, s10, 1, 1, true},
        {kAdvance, seconds(5), 0, 1, true},
        {kTimed, s10, 2, 1, true},
        {kAdvance, seconds(6), 0, 1, true},
        {kAdvance, seconds(4), 0, 0, false}}},
      {"timed, Lock, then without limit: the old deadline leaves it",
       {{kTimed, s10, 1, 1, true},
        {kLock, none, 0, 1, false},
        {kUnlock, none, 0, 1, true},
        {kAdvance, s10, 0, 0, true}}},
      {"timed, Lock, then timed again",
       {{kTimed, s10, 1, 1, true},
        {kLock, none, 0, 1, false},
        {kTimed, seconds(20), 2, 2, true},
        {kAdvance, s10, 0, 1, true},
        {kAdvance, s10, 0, 0, false}}},
      {"Lock of a locked account", {{kLock, none, 0, 0, false}}},
      {"zero timeout is without limit",
       {{kTimed, none, 0, 0, true}, {kAdvance, seconds(3600), 0, 0, true}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testutil::Watchdog dog(row.name);
    TestStore t;
    Account a = t.NewAccount();
    for (size_t i = 0; i < row.steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i));
      const Step& s = row.steps[i];
      switch (s.op) {
        case kUnlock:
          ASSERT_FALSE(t.ks->Unlock(a, "pw"));
          break;
        case kTimed:
          ASSERT_FALSE(t.ks->TimedUnlock(a, "pw", s.d));
          // The timer is made on the expiry thread, not in TimedUnlock itself. Were the clock
          // moved before the timer exists, its deadline would count from the later time: 10 s
          // begun after an advance of 10 s would end at 20 s.
          if (s.sleepers > 0) t.clock.WaitForSleepers(s.sleepers);
          break;
        case kLock:
          ASSERT_FALSE(t.ks->Lock(a.Address));
          break;
        case kAdvance:
          t.clock.Advance(s.d);
          break;
      }
      // Expiry threads end in their own time, so the count is waited for. A thread leaves the
      // count only after expire has returned, so once the count has fallen the key is already
      // dropped and the next check does not race with it.
      ASSERT_TRUE(WaitUntil([&] { return KeyStoreAccess::Threads(*t.ks) == s.waits; }))
          << KeyStoreAccess::Threads(*t.ks);
      EXPECT_EQ(Unlocked(*t.ks, a), s.unlocked);
    }
  }
}

TEST(UnlockTest, AWrongPassphraseUnlocksNothing) {
  TestStore t;
  Account a = t.NewAccount();
  EXPECT_EQ(t.ks->Unlock(a, "wrong"), ErrDecrypt);
  EXPECT_EQ(t.ks->TimedUnlock(a, "wrong", seconds(5)), ErrDecrypt);
  EXPECT_FALSE(Unlocked(*t.ks, a));
  // A failed decryption returns before Go is called, so not even the timed attempt has started an
  // expiry wait.
  EXPECT_EQ(KeyStoreAccess::Threads(*t.ks), 0);
  EXPECT_EQ(t.ks->Unlock(Account{common::HexToAddress("01"), {}}, "pw"), ErrNoMatch);
  // The account still carries its path, but the file there is gone: the unlock has to report the
  // failed open, and the account stays locked.
  Account gone = t.NewAccount();
  std::filesystem::remove(gone.URL.Path);
  EXPECT_EQ(t.ks->Unlock(gone, "pw").Message(),
            "open " + gone.URL.Path + ": No such file or directory");
  EXPECT_FALSE(Unlocked(*t.ks, gone));
}

TEST(UnlockTest, LockedSigningFailsWithErrLocked) {
  TestStore t;
  Account a = t.NewAccount();
  auto [sig, err] = t.ks->SignHash(a, kHash);
  EXPECT_TRUE(sig.empty());
  EXPECT_EQ(err, ErrLocked());
  EXPECT_EQ(err.Message(), "authentication needed: password or unlock");
  ASSERT_NE(err.As<accounts::AuthNeededError>(), nullptr);
  EXPECT_EQ(err.As<accounts::AuthNeededError>()->Needed, "password or unlock");

  ASSERT_FALSE(t.ks->Unlock(a, "pw"));
  auto [good, gerr] = t.ks->SignHash(a, kHash);
  ASSERT_FALSE(gerr);
  EXPECT_EQ(good.size(), 65u);
  EXPECT_EQ(Signer(kHash, good), a.Address);
  ASSERT_FALSE(t.ks->Lock(a.Address));
  EXPECT_EQ(t.ks->SignHash(a, kHash).second, ErrLocked());
  auto [tx, terr] = t.ks->SignTx(a, core::types::Transaction(), std::nullopt);
  EXPECT_EQ(tx, nullptr);
  EXPECT_EQ(terr, ErrLocked());
}

// Signing looks only at the address of its account.
TEST(UnlockTest, AnUnlockedAddressSignsUnderAnyURL) {
  TestStore t;
  Account a = t.NewAccount();
  ASSERT_FALSE(t.ks->Unlock(a, "pw"));
  for (const URL& url : {URL(), URL{"keystore", "/elsewhere/UTC--x"}, URL{"ledger", "x"}}) {
    auto [sig, err] = t.ks->SignHash(Account{a.Address, url}, kHash);
    ASSERT_FALSE(err) << url.String();
    EXPECT_EQ(Signer(kHash, sig), a.Address);
  }
  // The reverse case: the right URL does not help an address that is not unlocked.
  EXPECT_EQ(t.ks->SignHash(Account{common::HexToAddress("01"), a.URL}, kHash).second, ErrLocked());
}

TEST(UnlockTest, SignHashWithPassphraseUnlocksNothing) {
  TestStore t;
  Account a = t.NewAccount();
  auto [sig, err] = t.ks->SignHashWithPassphrase(a, "pw", kHash);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(Signer(kHash, sig), a.Address);
  // The key was decrypted for the one signature and never entered unlocked_, so signing without a
  // passphrase is still refused.
  EXPECT_FALSE(Unlocked(*t.ks, a));
  auto [none, werr] = t.ks->SignHashWithPassphrase(a, "wrong", kHash);
  EXPECT_EQ(werr, ErrDecrypt);
  EXPECT_TRUE(none.empty());
}

// The key decrypted for a signature that fails is wiped all the same.
TEST(UnlockTest, AFailedSignatureStillWipesTheKey) {
  TestStore t;
  const std::string hex = "7a28b5ba57c53603b0b07b56bba752f7784bf506fa95edc395f5cf6c7514fe9d";
  auto [priv, perr] = crypto::HexToECDSA(hex);
  ASSERT_FALSE(perr);
  auto [a, err] = t.ks->ImportECDSA(std::move(priv), "pw");
  ASSERT_FALSE(err) << err.Message();

  // priv was moved into the import, so the scan is given a second copy of the same scalar to look
  // for.
  auto [probe, probeErr] = crypto::HexToECDSA(hex);
  ASSERT_FALSE(probeErr);
  testing::FreeScan::Install();
  testing::FreeScan::Arm(probe);
  // A hash of 31 bytes makes the signing fail after the passphrase has been accepted, so the error
  // path runs with a decrypted key in hand. The scan is installed after the import and removed
  // before the checks, so it spans this call alone.
  auto [sig, serr] = t.ks->SignHashWithPassphrase(a, "pw", std::vector<uint8_t>(31, 1));
  testing::FreeScan::Remove();
  EXPECT_EQ(serr.Message(), "hash is required to be exactly 32 bytes (31)");
  EXPECT_TRUE(sig.empty());
  EXPECT_EQ(testing::FreeScan::leaks, 0);
}

TEST(UnlockTest, SignTxRecoversTheSender) {
  TestStore t;
  Account a = t.NewAccount();
  ASSERT_FALSE(t.ks->Unlock(a, "pw"));
  core::types::txdata d;
  d.AccountNonce = 7;
  d.Price = BigInt(20);
  d.GasLimit = 21000;
  d.Recipient = common::HexToAddress("0x3535353535353535353535353535353535353535");
  d.Amount = BigInt(1000);
  const core::types::Transaction tx(std::move(d));

  struct Case {
    std::string name;
    std::optional<BigInt> chainID;
    bool withPassphrase;
  };
  const Case cases[] = {
      {"Homestead", std::nullopt, false},       {"chain 1", BigInt(1), false},
      {"chain 1337", BigInt(1337), false},      {"Homestead, passphrase", std::nullopt, true},
      {"chain 5, passphrase", BigInt(5), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [signedTx, err] = c.withPassphrase ? t.ks->SignTxWithPassphrase(a, "pw", tx, c.chainID)
                                            : t.ks->SignTx(a, tx, c.chainID);
    ASSERT_FALSE(err) << err.Message();
    const auto& [v, r, s] = signedTx->RawSignatureValues();
    if (c.chainID.has_value()) {
      const core::types::EIP155Signer signer = core::types::NewEIP155Signer(c.chainID);
      EXPECT_EQ(signer.Sender(*signedTx).first, a.Address);
      // With a chain id, v is twice the id plus 35 or 36: 37 or 38 for chain 1, 45 or 46 for chain
      // 5, 2709 or 2710 for chain 1337. Without one it is 27 or 28.
      const BigInt base = *c.chainID * 2 + BigInt(35);
      EXPECT_TRUE(v == base || v == base + BigInt(1));
    } else {
      EXPECT_EQ(core::types::HomesteadSigner().Sender(*signedTx).first, a.Address);
      EXPECT_TRUE(v == BigInt(27) || v == BigInt(28));
    }
  }
  EXPECT_EQ(t.ks->SignTxWithPassphrase(a, "wrong", tx, std::nullopt).second, ErrDecrypt);
}

// Destroying a store ends its expiry waits, also one that Lock left
// waiting, without the clock moving.
TEST(UnlockTest, DestructionEndsPendingDeadlines) {
  testutil::Watchdog dog("destruction with deadlines");
  TestStore t;
  Account a = t.NewAccount(), b = t.NewAccount();
  ASSERT_FALSE(t.ks->TimedUnlock(a, "pw", seconds(3600)));
  ASSERT_FALSE(t.ks->TimedUnlock(b, "pw", seconds(3600)));
  ASSERT_FALSE(t.ks->Lock(b.Address));
  // Go counts a thread before starting it, so the count can be checked without waiting. Lock has
  // dropped b's key but not ended its wait, hence 2.
  EXPECT_EQ(KeyStoreAccess::Threads(*t.ks), 2);
  // The clock stands still and neither abort is closed, so it is quit_ that has to end both waits.
  t.ks.reset();
}

// Signers on several threads beside unlocks, locks and expiries: each
// signature is made by the account's key or refused as locked.
TEST(UnlockTest, ConcurrentSigningAndLocking) {
  testutil::Watchdog dog("concurrent signing");
  TestStore t;
  Account a = t.NewAccount();
  std::atomic<bool> stop{false};
  std::atomic<int> signedCount{0};
  std::vector<std::thread> signers;
  for (int i = 0; i < 4; ++i) {
    signers.emplace_back([&] {
      while (!stop.load()) {
        auto [sig, err] = t.ks->SignHash(a, kHash);
        // A refusal is expected whenever the account happens to be locked. A signature, once made,
        // has to be by the whole key, since the shared lock keeps Lock from wiping it during
        // signing.
        if (err) {
          EXPECT_EQ(err, ErrLocked());
        } else {
          EXPECT_EQ(Signer(kHash, sig), a.Address);
          signedCount.fetch_add(1);
        }
      }
    });
  }
  for (int round = 0; round < 50; ++round) {
    // Even rounds unlock without limit and odd ones with a deadline, so Lock meets both kinds of
    // entry while signers compete for mu_.
    ASSERT_FALSE(round % 2 == 0 ? t.ks->Unlock(a, "pw")
                                : t.ks->TimedUnlock(a, "pw", milliseconds(5)));
    ASSERT_FALSE(t.ks->Lock(a.Address));
  }
  // The loop ends with the account locked. This last unlock gives the signers a key that stays, so
  // a signature can still come if they got none during the rounds.
  ASSERT_FALSE(t.ks->Unlock(a, "pw"));
  ASSERT_TRUE(WaitUntil([&] { return signedCount.load() > 0; }));
  stop.store(true);
  for (auto& th : signers) th.join();
}

}  // namespace
}  // namespace state::accounts::keystore
