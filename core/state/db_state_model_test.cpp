// The historical reader over random chains, held to a model of the state
// after every block (seed printed): every read of every touched key, the
// account walks, and the storage walk under random overlays and limits.
//
// Deleted contracts clear their slots in the same block: storage history
// does not tell the lives of an address apart, so slots left behind by an
// earlier life would read through the history of a later one.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <tuple>
#include <vector>

#include "common/dbutils/keys.h"
#include "common/hasher.h"
#include "core/state/db_state.h"
#include "core/state/state_testing.h"
#include "ethdb/birch_database.h"
#include "ethdb/history_testing.h"
#include "log/log.h"

namespace state::core::state {
namespace {

namespace dbutils = common::dbutils;
using ethdb::testing::hist::Map;
using ethdb::testing::hist::Options;
using ethdb::testing::hist::RandomHistory;

// Serves for 32-byte hashes and for slot values shorter than that. A value has to come out
// right-aligned, as ForEachStorage delivers it: the stored byte 0x05 becomes 31 zero bytes and
// then 0x05.
Hash H(const Bytes& b) { return common::BytesToHash(b); }

// Builds one random chain per test and derives the expected state from its model. Accounts and
// Slots ask the model for b + 1, the same shift DbState applies, so both sides speak of the state
// after block b.
class DbStateModel : public ::testing::Test {
 protected:
  DbStateModel() {
    log::Root().SetHandler(log::DiscardHandler());
    Options opts;
    opts.preimages = true;
    opts.lingering = false;
    opts.blocks = 30;
    opts.addresses = 20;
    history_ = std::make_unique<RandomHistory>(*db_, seed_, opts);
  }

  // The accounts after block b, by address hash.
  std::map<Hash, Account> Accounts(uint64_t b) const {
    std::map<Hash, Account> out;
    for (const auto& [k, v] : history_->AsOf(b + 1)) {
      // The model keeps accounts and slots in one map and the key length tells them apart: 32
      // bytes for an account's address hash, 72 for a slot.
      if (k.size() != 32) continue;
      Account acc;
      EXPECT_FALSE(acc.DecodeForStorage(v));
      out.emplace(H(k), acc);
    }
    return out;
  }
  // The slots of one life after block b: slot-key hash -> value.
  std::map<Hash, Bytes> Slots(uint64_t b, const Bytes& addrHash, uint64_t inc) const {
    const Bytes prefix = dbutils::GenerateStoragePrefix(addrHash, inc);
    std::map<Hash, Bytes> out;
    for (const auto& [k, v] : history_->AsOf(b + 1)) {
      // A slot key is the 32-byte address hash, the 8-byte incarnation and the 32-byte slot-key
      // hash. The prefix covers the first 40 bytes, so the slots of another life do not match, and
      // the rest from byte 40 on is the slot's hash.
      if (k.size() == 72 && std::equal(prefix.begin(), prefix.end(), k.begin())) {
        out.emplace(H(Bytes(k.begin() + 40, k.end())), v);
      }
    }
    return out;
  }
  Address AddressOf(const Bytes& addrHash) const {
    // value() throws when the hash has no preimage, so callers pass hashes that are known to have
    // one.
    return common::BytesToAddress(history_->Preimage(addrHash).value());
  }

  // Members are initialised in declaration order, and trace_ and rng_ both read the seed, so it
  // has to stay above them. A failing run is repeated by putting the printed seed here.
  const uint32_t seed_ = std::random_device{}();
  const ::testing::ScopedTrace trace_{__FILE__, __LINE__, ::testing::Message() << "seed " << seed_};
  std::mt19937 rng_{seed_};
  // Declared before history_, which is built over this database, so that it is destroyed after it.
  std::unique_ptr<ethdb::BirchDatabase> db_ = ethdb::NewMemDatabase();
  std::unique_ptr<RandomHistory> history_;
};

TEST_F(DbStateModel, ReadsEqualTheStateAfterEveryBlock) {
  DbState s(*db_, 0);
  // This key is passed over below before AddressOf is called on it.
  const Bytes never(32, 0xEE);
  for (uint64_t b = 0; b <= history_->Last(); ++b) {
    SCOPED_TRACE(::testing::Message() << "block " << b);
    s.SetBlockNr(b);
    const std::map<Hash, Account> accounts = Accounts(b);
    // These are the keys touched anywhere in the chain, not just the accounts alive at b, so
    // accounts not yet created or already deleted are checked to read as missing.
    for (const Bytes& addrHash : history_->AccountKeys()) {
      if (addrHash == never) continue;
      const Address address = AddressOf(addrHash);
      auto [got, err] = s.ReadAccountData(address);
      ASSERT_FALSE(err) << err.Message();
      auto want = accounts.find(H(addrHash));
      ASSERT_EQ(got.has_value(), want != accounts.end());
      // Stays 1 for a missing account and for one whose incarnation is 0. The slot reads below
      // then ask for life 1, and the model is asked for the same life.
      uint64_t inc = 1;
      if (got) {
        EXPECT_TRUE(got->Equals(want->second))
            << testing::AccountText(*got) << " != " << testing::AccountText(want->second);
        if (got->Incarnation > 0) {
          inc = got->Incarnation;
          auto [code, cerr] = s.ReadAccountCode(address, got->CodeHash);
          EXPECT_FALSE(cerr) << cerr.Message();
          EXPECT_FALSE(code.empty());
          EXPECT_EQ(s.ReadAccountCodeSize(address, got->CodeHash),
                    (std::pair<int64_t, Error>{static_cast<int64_t>(code.size()), Error()}));
        }
      }
      const std::map<Hash, Bytes> slots = Slots(b, addrHash, inc);
      for (const Bytes& seckey : history_->SlotHashes(addrHash)) {
        const Hash key = H(history_->Preimage(seckey).value());
        auto it = slots.find(H(seckey));
        // A slot the model does not hold at this block must read as an empty value without an
        // error.
        EXPECT_EQ(s.ReadAccountStorage(address, inc, key),
                  (std::pair<Bytes, Error>{it == slots.end() ? Bytes() : it->second, Error()}));
      }
    }
  }
}

TEST_F(DbStateModel, AccountWalksEqualTheStateAfterEveryBlock) {
  DbState s(*db_, 0);
  const std::vector<Bytes> keys = history_->AccountKeys();
  for (uint64_t b = 0; b <= history_->Last(); ++b) {
    SCOPED_TRACE(::testing::Message() << "block " << b);
    s.SetBlockNr(b);
    const std::map<Hash, Account> accounts = Accounts(b);

    // ForEachAccount from a touched key or a random point.
    Hash start;
    if (rng_() % 2 == 0) {
      start = H(keys[rng_() % keys.size()]);
    } else {
      for (size_t i = 0; i < 32; ++i) start[i] = static_cast<uint8_t>(rng_());
    }
    const int max = 1 + static_cast<int>(rng_() % 8);
    std::vector<std::pair<std::optional<Address>, Hash>> want, got;
    // lower_bound makes the start inclusive: an account whose hash equals start is the first one
    // expected.
    for (auto it = accounts.lower_bound(start);
         it != accounts.end() && want.size() < static_cast<size_t>(max); ++it) {
      want.emplace_back(AddressOf(it->first.Bytes()), it->first);
    }
    s.ForEachAccount(
        start.View(),
        [&](const std::optional<Address>& a, const Hash& h) { got.emplace_back(a, h); }, max);
    EXPECT_EQ(got, want) << "start " << testing::Short(start) << " max " << max;

    // WalkRangeOfAccounts under the first nibbles of a touched key.
    const Hash of = H(keys[rng_() % keys.size()]);
    const unsigned nibbles = rng_() % 4;
    trie::Keybytes prefix;
    // Two nibbles go into a byte, rounded up. For a hash beginning AB CD, three nibbles take two
    // bytes, and clearing the low half of the last gives AB C0 with Odd set. Zero nibbles leave
    // Data empty with Odd false, so back() is not called on an empty vector.
    prefix.Data.assign(of.begin(), of.begin() + (nibbles + 1) / 2);
    prefix.Odd = nibbles % 2 == 1;
    if (prefix.Odd) prefix.Data.back() &= 0xF0;
    // Compares nibble by nibble, the high half of a byte at even positions and the low half at odd
    // ones, independently of how Keybytes packs the prefix.
    auto under = [&](const Hash& h) {
      for (unsigned i = 0; i < nibbles; ++i) {
        const uint8_t x = i % 2 == 0 ? h[i / 2] >> 4 : h[i / 2] & 0x0F;
        const uint8_t y = i % 2 == 0 ? of[i / 2] >> 4 : of[i / 2] & 0x0F;
        if (x != y) return false;
      }
      return true;
    };
    std::vector<std::pair<Hash, uint64_t>> rangeWant, rangeGot;
    size_t total = 0;
    for (const auto& [h, acc] : accounts) {
      if (!under(h)) continue;
      // Counting goes on past the limit because complete depends on it: with max 3, three matching
      // accounts are a complete walk, while four give the same number of visits but an incomplete
      // one.
      if (++total <= static_cast<size_t>(max)) rangeWant.emplace_back(h, acc.Nonce);
    }
    auto [complete, err] = s.WalkRangeOfAccounts(
        prefix, max,
        [&](const Hash& h, const Account& acc) { rangeGot.emplace_back(h, acc.Nonce); });
    ASSERT_FALSE(err) << err.Message();
    EXPECT_EQ(rangeGot, rangeWant) << nibbles << " nibbles, max " << max;
    EXPECT_EQ(complete, total <= static_cast<size_t>(max));
  }
}

TEST_F(DbStateModel, StorageWalksEqualTheStateAfterEveryBlockUnderOverlays) {
  const Context ctx = common::Background();
  for (uint64_t b = 0; b <= history_->Last(); ++b) {
    SCOPED_TRACE(::testing::Message() << "block " << b);
    const std::map<Hash, Account> accounts = Accounts(b);
    for (const Bytes& addrHash : history_->AccountKeys()) {
      auto preimage = history_->Preimage(addrHash);
      if (!preimage) continue;
      const Address address = common::BytesToAddress(*preimage);
      auto acc = accounts.find(H(addrHash));
      // A missing account gets incarnation 0 here, and the walk is still expected to deliver what
      // the overlay holds for its address.
      const uint64_t inc = acc == accounts.end() ? 0 : acc->second.Incarnation;
      // slot-key hash -> (key, value), the stored slots first.
      std::map<Hash, std::pair<Hash, Hash>> merged;
      for (const auto& [seckey, value] : Slots(b, addrHash, inc)) {
        merged[seckey] = {H(history_->Preimage(seckey.Bytes()).value()), H(value)};
      }

      // An overlay over stored and fresh slots, some of them cleared.
      DbState s(*db_, b);
      std::vector<Hash> keys;
      for (const Bytes& seckey : history_->SlotHashes(addrHash))
        keys.push_back(H(history_->Preimage(seckey).value()));
      // These keys need no stored preimage: an overlay item carries its own key.
      for (int i = 0; i < 3; ++i) keys.push_back(testing::Word(rng_()));
      for (const Hash& key : keys) {
        if (rng_() % 2 == 0) continue;
        // About a third of the writes clear their slot. The 1 + keeps the other values from being
        // zero, which would clear it as well.
        const Hash value = rng_() % 3 == 0 ? Hash() : testing::Word(1 + rng_() % 1000);
        ASSERT_FALSE(s.WriteAccountStorage(ctx, address, inc, key, Hash(), value));
        merged[common::HashData(key.View()).first] = {key, value};
      }

      // The test for an empty map comes first, so the remainder is not taken by zero. The start
      // may be the hash of a cleared slot, and the delivery then begins at the next non-zero one.
      const Hash start = merged.empty() || rng_() % 2 == 0
                             ? Hash()
                             : std::next(merged.begin(), rng_() % merged.size())->first;
      const int max = 1 + static_cast<int>(rng_() % 6);
      std::vector<std::tuple<Hash, Hash, Hash>> want, got;
      for (auto it = merged.lower_bound(start);
           it != merged.end() && want.size() < static_cast<size_t>(max); ++it) {
        // Cleared slots do not use up the limit. With max 2 and the values 0, 5 and 7 in hash
        // order, both 5 and 7 are expected.
        if (it->second.second != Hash())
          want.emplace_back(it->second.first, it->first, it->second.second);
      }
      Error err = s.ForEachStorage(
          address, start,
          [&](const Hash& k, const Hash& sk, const Hash& v) {
            got.emplace_back(k, sk, v);
            return true;
          },
          max);
      ASSERT_FALSE(err) << err.Message();
      EXPECT_EQ(got, want) << "max " << max;

      // The range walk reaches the first life only.
      if (inc == 1) {
        std::vector<std::pair<Hash, Bytes>> rangeWant, rangeGot;
        // The expectation comes from the stored slots and not from merged, because the range walk
        // does not apply the overlay.
        for (const auto& [seckey, value] : Slots(b, addrHash, 1)) {
          if (rangeWant.size() < static_cast<size_t>(max)) rangeWant.emplace_back(seckey, value);
        }
        auto [complete, rerr] = s.WalkStorageRange(
            H(addrHash), {}, max, [&](const Hash& k, const common::math::BigInt& v) {
              rangeGot.emplace_back(k, v.Bytes());
            });
        ASSERT_FALSE(rerr) << rerr.Message();
        EXPECT_EQ(rangeGot, rangeWant);
        EXPECT_EQ(complete, Slots(b, addrHash, 1).size() <= static_cast<size_t>(max));
      }
    }
  }
}

}  // namespace
}  // namespace state::core::state
