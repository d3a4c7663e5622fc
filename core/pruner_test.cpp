#include "core/pruner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/dbutils/buckets.h"
#include "common/dbutils/keys.h"
#include "common/dbutils/timestamp.h"
#include "ethdb/birch_database.h"
#include "ethdb/change_sets_testing.h"
#include "ethdb/failing_database_testing.h"
#include "ethdb/map_database_testing.h"
#include "log/format.h"
#include "log/handler.h"
#include "log/logger.h"
#include "log/testing.h"
#include "testutil/watchdog.h"

namespace state::core {
namespace {

using common::errors::Error;
using ethdb::Bytes;
using ethdb::testing::SetKind;
namespace dbutils = common::dbutils;

constexpr auto kTimeout = std::chrono::seconds(20);

ethdb::ByteView B(std::string_view name) { return dbutils::NameBytes(name); }

// 8 bytes of n big-endian, then tag up to length.
Bytes Key(uint64_t n, uint8_t tag, size_t length = 32) {
  Bytes k(length, tag);
  for (size_t i = 0; i < 8 && i < length; ++i) k[i] = static_cast<uint8_t>(n >> (56 - 8 * i));
  return k;
}

bool Has(ethdb::Database& db, std::string_view bucket, const Bytes& key) {
  return db.Has(B(bucket), key).first;
}

// Blocks from..to with two changed accounts and one storage slot each, and
// the account history keys the pruner derives from them.
void WriteHistory(ethdb::Database& db, uint64_t from, uint64_t to) {
  for (uint64_t n = from; n <= to; ++n) {
    std::vector<std::pair<Bytes, Bytes>> accounts{{Key(n, 0xa1), Bytes{1}}, {Key(n, 0xa2), {}}};
    ethdb::testing::PutChangeSet(db, SetKind::kAccounts, n, accounts);
    ethdb::testing::PutChangeSet(db, SetKind::kStorage, n, {{Key(n, 0x5c, 72), Bytes{2}}});
    for (const auto& change : accounts)
      ASSERT_FALSE(db.Put(B(dbutils::AccountsHistoryBucket),
                          dbutils::CompositeKeySuffix(change.first, n).first, Bytes{9}));
  }
}

// The block numbers keyed in a change-set bucket.
std::vector<uint64_t> ChangeSetBlocks(ethdb::Database& db, std::string_view bucket) {
  std::vector<uint64_t> out;
  EXPECT_FALSE(db.Walk(B(bucket), {}, 0,
                       [&](ethdb::ByteView k, ethdb::ByteView) -> std::pair<bool, Error> {
                         out.push_back(dbutils::DecodeTimestamp(k).first.number);
                         return {true, Error()};
                       }));
  return out;
}

std::vector<uint64_t> Numbers(uint64_t from, uint64_t to) {
  std::vector<uint64_t> out;
  for (uint64_t n = from; n <= to; ++n) out.push_back(n);
  return out;
}

std::vector<uint64_t> Join(std::vector<uint64_t> a, const std::vector<uint64_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

CacheConfig Pruning(uint64_t keep, uint64_t prune) {
  CacheConfig c;
  c.BlocksBeforePruning = keep;
  c.BlocksToPrune = prune;
  c.PruneTimeout = std::chrono::seconds(1);
  return c;
}

// A head that tests move, counting the pruning loop's reads of it: the n-th
// read means every run before it has ended.
class FakeChain final : public BlockChainer {
 public:
  std::shared_ptr<types::Block> CurrentBlock() const override {
    ++reads_;
    return head_.load();
  }
  void SetHead(uint64_t number) {
    types::Header h;
    h.Number = common::math::BigInt(number);
    head_.store(types::NewBlockWithHeader(h));
  }
  int Reads() const { return reads_.load(); }

 private:
  std::atomic<std::shared_ptr<types::Block>> head_;
  mutable std::atomic<int> reads_{0};
};

// A database, a chain and a stopped clock for one pruner, with its records.
struct Env {
  Env() { log::Root().SetHandler(capture.Handler()); }
  ~Env() { log::Root().SetHandler(log::DiscardHandler()); }

  std::unique_ptr<BasicPruner> Make(const CacheConfig& c) {
    auto [p, err] = NewBasicPruner(*db, chain, c, clock);
    EXPECT_FALSE(err) << err.Message();
    return std::move(p);
  }
  void Start(BasicPruner& p) {
    // Stopped timers sleep on the clock until their deadline, which a
    // stopped clock never reaches: it stays with them.
    (void)ownedClock.release();
    ASSERT_FALSE(p.Start());
    clock->WaitForSleepers(2);  // both timers wait for their first period
  }
  // Lets the loop take one pruning tick at a time; the last run may still
  // go on when this returns (Stop waits for it).
  void Tick(int ticks) {
    for (int i = 0; i < ticks; ++i) {
      const int reads = chain.Reads();
      clock->Advance(std::chrono::seconds(1));
      while (chain.Reads() == reads) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  // (from, to) of every "Pruning history" record.
  std::vector<std::pair<uint64_t, uint64_t>> Runs() {
    std::vector<std::pair<uint64_t, uint64_t>> out;
    for (const auto& r : capture.Records()) {
      if (r.msg != "Pruning history") continue;
      out.emplace_back(std::get<uint64_t>(r.ctx[1].storage()),
                       std::get<uint64_t>(r.ctx[3].storage()));
    }
    return out;
  }
  size_t Count(const std::string& msg) {
    size_t n = 0;
    for (const auto& r : capture.Records()) n += r.msg == msg;
    return n;
  }

  std::unique_ptr<ethdb::BirchDatabase> db = ethdb::NewMemDatabase();
  FakeChain chain;
  std::unique_ptr<common::mclock::ManualClock> ownedClock =
      std::make_unique<common::mclock::ManualClock>();
  common::mclock::ManualClock* clock = ownedClock.get();
  log::testing::Capture capture;
};

TEST(PrunerTest, RunsPruneWhatTheSettingsAllow) {
  struct Case {
    uint64_t head, last, keep, prune;
    std::vector<std::pair<uint64_t, uint64_t>> runs;  // of two ticks
  };
  const Case cases[] = {
      {1000, 0, 256, 100, {{0, 100}, {100, 200}}},
      {300, 0, 256, 100, {{0, 44}}},  // then 44 is within 256 of the head
      {356, 100, 256, 100, {}},       // exactly BlocksBeforePruning above the last
      {100, 200, 0, 100, {}},         // a head below the last pruned block
      {1000, 900, 0, 100, {{900, 1000}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.head);
    Env env;
    testutil::Watchdog watchdog("two pruning ticks", kTimeout);
    env.chain.SetHead(c.head);
    auto p = env.Make(Pruning(c.keep, c.prune));
    p->WriteLastPrunedBlockNum(c.last);
    env.Start(*p);
    EXPECT_EQ(p->LastPrunedBlockNum(), c.last);
    env.Tick(2);
    p->Stop();
    EXPECT_EQ(env.Runs(), c.runs);
    EXPECT_EQ(p->LastPrunedBlockNum(), c.runs.empty() ? c.last : c.runs.back().second);
  }
}

TEST(PrunerTest, ARunDeletesTheChangeSetsOfItsRangeAndTheNextStartsWhereItEnded) {
  Env env;
  testutil::Watchdog watchdog("pruning runs", kTimeout);
  WriteHistory(*env.db, 0, 120);
  env.chain.SetHead(1000);
  auto p = env.Make(Pruning(256, 50));
  env.Start(*p);
  env.Tick(1);
  p->Stop();
  EXPECT_EQ(env.Runs(), (std::vector<std::pair<uint64_t, uint64_t>>{{0, 50}}));
  EXPECT_EQ(ChangeSetBlocks(*env.db, dbutils::AccountChangeSetBucket), Numbers(51, 120));
  EXPECT_EQ(ChangeSetBlocks(*env.db, dbutils::StorageChangeSetBucket), Numbers(51, 120));
  EXPECT_FALSE(Has(*env.db, dbutils::AccountsHistoryBucket,
                   dbutils::CompositeKeySuffix(Key(50, 0xa2), 50).first));
  EXPECT_TRUE(Has(*env.db, dbutils::AccountsHistoryBucket,
                  dbutils::CompositeKeySuffix(Key(51, 0xa1), 51).first));
  EXPECT_EQ(env.Count("Pruning stopped"), 2u);  // by the loop, then by Stop

  // The record outlives the pruner: a new one goes on from block 50. Its
  // timers get a clock of their own, as the stopped ones still sleep on the
  // old one and would count as waiting.
  env.ownedClock = std::make_unique<common::mclock::ManualClock>();
  env.clock = env.ownedClock.get();
  auto again = env.Make(Pruning(256, 50));
  env.Start(*again);
  EXPECT_EQ(again->LastPrunedBlockNum(), 50u);
  env.Tick(1);
  again->Stop();
  EXPECT_EQ(env.Runs().back(), (std::pair<uint64_t, uint64_t>{50, 100}));
  EXPECT_EQ(ChangeSetBlocks(*env.db, dbutils::AccountChangeSetBucket), Numbers(101, 120));
}

TEST(PrunerTest, TheNumberIsSavedEveryFiveMinutesAndAFailedSaveIsFatal) {
  {
    Env env;
    testutil::Watchdog watchdog("the saving tick", kTimeout);
    env.chain.SetHead(1000);
    auto p = env.Make(Pruning(256, 100));
    env.Start(*p);
    env.Tick(1);  // prunes 0 to 100
    // Five minutes also bring a pruning tick, which may come first.
    env.clock->Advance(std::chrono::minutes(5));
    std::optional<uint64_t> logged;
    while (!logged) {
      for (const auto& r : env.capture.Records())
        if (r.msg == "Save last pruned block num") logged = std::get<uint64_t>(r.ctx[1].storage());
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(*logged == 100 || *logged == 200) << *logged;
    p->Stop();
  }
  // The save is the one write that must not fail: it goes through the
  // database given (not a batch), which here refuses it.
  auto refusedSave = [] {
    log::Root().SetHandler(log::StreamHandler(log::FdWriter(2), log::LogfmtFormat()));
    auto inner = ethdb::NewMemDatabase();
    ethdb::testing::FailingDatabase failing(*inner);
    failing.Fail(ethdb::testing::Op::kPut, common::errors::Errorf("disk on fire"),
                 {0, std::string(dbutils::LastPrunedBlockKey)});
    FakeChain chain;
    auto* clock = new common::mclock::ManualClock();
    auto [p, err] = NewBasicPruner(failing, chain, Pruning(256, 100), clock);
    (void)p->Start();
    clock->WaitForSleepers(2);
    clock->Advance(std::chrono::minutes(5));
    std::this_thread::sleep_for(kTimeout);
    std::exit(0);
  };
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(refusedSave(), ::testing::ExitedWithCode(1),
              "lvl=crit msg=\"Failed to store last pruned block's num\" err=\"disk on fire\"");
}

TEST(PrunerTest, AFailedRunEndsTheLoopAndStopReturnsAtOnce) {
  for (const char* bucket : {"ACS", "SCS"}) {
    SCOPED_TRACE(bucket);
    Env env;
    testutil::Watchdog watchdog("stop after a failed run", kTimeout);
    WriteHistory(*env.db, 0, 5);
    // A change set too short for its own count.
    ASSERT_FALSE(env.db->Put(B(bucket), dbutils::EncodeTimestamp(3), Bytes{0, 0, 0, 9}));
    env.chain.SetHead(1000);
    auto p = env.Make(Pruning(256, 100));
    env.Start(*p);
    EXPECT_TRUE(p->Running());
    env.Tick(1);
    while (p->Running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(env.Count("Pruning error"), 1u);
    EXPECT_EQ(p->LastPrunedBlockNum(), 0u);
    EXPECT_EQ(ChangeSetBlocks(*env.db, dbutils::AccountChangeSetBucket), Numbers(0, 5));
    p->Stop();
    EXPECT_EQ(env.Count("Pruning stopped"), 1u);  // only Stop's: the loop had ended
    p->Stop();  // the first stop still fills the queue
  }
}

TEST(PrunerTest, TheLastPrunedNumberIsEightBytesLittleEndian) {
  struct Case {
    std::optional<Bytes> stored;
    uint64_t want;
  };
  const Case cases[] = {
      {std::nullopt, 0},
      {Bytes{}, 0},
      {Bytes{1, 2, 3}, 0},  // never written so: no record
      {Bytes{0x10, 0x27, 0, 0, 0, 0, 0, 0}, 10000},
      {Bytes{1, 0, 0, 0, 0, 0, 0, 1, 0xff}, 0x0100000000000001},
  };
  for (const Case& c : cases) {
    Env env;
    auto p = env.Make(Pruning(1, 1));
    const auto key = B(dbutils::LastPrunedBlockKey);
    if (c.stored) {
      ASSERT_FALSE(env.db->Put(key, key, *c.stored));
    }
    EXPECT_EQ(p->ReadLastPrunedBlockNum(), c.want);
  }
  Env env;
  auto p = env.Make(Pruning(1, 1));
  p->WriteLastPrunedBlockNum(0x0102030405060708);
  const auto key = B(dbutils::LastPrunedBlockKey);
  EXPECT_EQ(env.db->Get(key, key).first, (Bytes{8, 7, 6, 5, 4, 3, 2, 1}));
}

TEST(PrunerTest, BadSettingsAreRefused) {
  struct Case {
    uint64_t prune;
    std::chrono::nanoseconds timeout;
    const char* want;  // empty: accepted
  };
  const Case cases[] = {
      {0, std::chrono::seconds(5), "incorrect config BlocksToPrune - 0, PruneTimeout - 5"},
      {100, std::chrono::milliseconds(500),
       "incorrect config BlocksToPrune - 100, PruneTimeout - 0.5"},
      {0, std::chrono::nanoseconds(0), "incorrect config BlocksToPrune - 0, PruneTimeout - 0"},
      {1, std::chrono::seconds(1), ""},
  };
  Env env;
  for (const Case& c : cases) {
    CacheConfig cc;
    cc.BlocksToPrune = c.prune;
    cc.PruneTimeout = c.timeout;
    auto [p, err] = NewBasicPruner(*env.db, env.chain, cc, env.clock);
    EXPECT_EQ(err.Message(), std::string(c.want));
    EXPECT_EQ(p == nullptr, *c.want != '\0');
  }
}

TEST(PruneTest, DeletesTheChangeSetsOfTheRangeAndTheirHistoryKeys) {
  auto db = ethdb::NewMemDatabase();
  WriteHistory(*db, 0, 10);
  // A history index entry as the state writer keys it: one per address hash.
  const Bytes indexed = Key(4, 0xa1);
  ASSERT_FALSE(db->Put(B(dbutils::AccountsHistoryBucket), indexed, Bytes{4}));
  ASSERT_FALSE(Prune(*db, 3, 6));
  const auto kept = Join(Numbers(0, 2), Numbers(7, 10));
  EXPECT_EQ(ChangeSetBlocks(*db, dbutils::AccountChangeSetBucket), kept);
  EXPECT_EQ(ChangeSetBlocks(*db, dbutils::StorageChangeSetBucket), kept);
  for (uint64_t n = 0; n <= 10; ++n) {
    const bool pruned = n >= 3 && n <= 6;
    for (uint8_t tag : {0xa1, 0xa2})
      EXPECT_EQ(Has(*db, dbutils::AccountsHistoryBucket,
                    dbutils::CompositeKeySuffix(Key(n, tag), n).first),
                !pruned)
          << n;
  }
  EXPECT_TRUE(Has(*db, dbutils::AccountsHistoryBucket, indexed));

  // A damaged change set in the range stops the run before anything goes.
  ASSERT_FALSE(db->Put(B(dbutils::AccountChangeSetBucket), dbutils::EncodeTimestamp(8), Bytes{1}));
  EXPECT_TRUE(Prune(*db, 7, 9));
  EXPECT_EQ(ChangeSetBlocks(*db, dbutils::AccountChangeSetBucket), kept);
}

TEST(PruneTest, TheSelfDestructPassOnlyCountsAndPassesOverShortKeys) {
  auto db = ethdb::NewMemDatabase();
  const Bytes account = Key(1, 0x11);
  const Bytes other = Key(2, 0x22);
  auto put = [&](std::string_view bucket, const Bytes& k, const Bytes& v) {
    ASSERT_FALSE(db->Put(B(bucket), k, v));
  };
  // Intermediate hashes: a 32-byte key (counted whatever its value), a longer
  // one with an empty value, a short empty one and a longer one with a value
  // (neither counted).
  put(dbutils::IntermediateTrieHashBucket, account, Bytes{7});
  Bytes deeper = other;
  deeper.push_back(3);
  put(dbutils::IntermediateTrieHashBucket, deeper, Bytes{});
  put(dbutils::IntermediateTrieHashBucket, Bytes{0x01, 0x02}, Bytes{});
  Bytes valued = account;
  valued.push_back(4);
  put(dbutils::IntermediateTrieHashBucket, valued, Bytes{8});
  // Storage under both accounts.
  for (uint8_t s = 0; s < 3; ++s) {
    Bytes k = account;
    k.resize(72, s);
    put(dbutils::CurrentStateBucket, k, Bytes{s});
  }
  Bytes under = deeper;
  under.resize(72, 9);
  put(dbutils::CurrentStateBucket, under, Bytes{1});

  log::testing::Capture capture;
  log::Root().SetHandler(capture.Handler());
  ASSERT_FALSE(PruneStorageOfSelfDestructedAccounts(*db));
  log::Root().SetHandler(log::DiscardHandler());
  bool seen = false;
  for (const auto& r : capture.Records()) {
    if (r.msg != "PruneStorageOfSelfDestructedAccounts can remove rows amount") continue;
    seen = true;
    // From account: its 3 storage rows and 2 hashes; from deeper: 1 and 1.
    EXPECT_EQ(std::get<uint64_t>(r.ctx[1].storage()), 4u);
    EXPECT_EQ(std::get<uint64_t>(r.ctx[3].storage()), 3u);
  }
  EXPECT_TRUE(seen);
  EXPECT_TRUE(Has(*db, dbutils::CurrentStateBucket, under));  // nothing deleted
  EXPECT_TRUE(Has(*db, dbutils::IntermediateTrieHashBucket, account));
}

TEST(BatchDeleteTest, OneBucketGoesInBatchesOfAtMost70000Keys) {
  ethdb::testing::MapDatabase db;
  keysToRemove keys;
  for (uint64_t i = 0; i < 150000; ++i) {
    keys.StorageHistoryKeys.push_back(Key(i, 0x33, 12));
    ASSERT_FALSE(db.Put(B(dbutils::StorageHistoryBucket), keys.StorageHistoryKeys.back(), Bytes{1}));
  }
  ASSERT_FALSE(batchDelete(db, keys));
  using Runs = std::vector<std::pair<std::string, size_t>>;
  EXPECT_EQ(db.multiputs,
            (std::vector<Runs>{{{"hST", 70000}}, {{"hST", 70000}}, {{"hST", 10000}}}));
  EXPECT_TRUE(db.data["hST"].empty());
}

TEST(BatchDeleteTest, BucketsGoInOrderPassingOverEmptyLists) {
  struct Case {
    size_t hAT, CST, iTh;
    std::vector<std::vector<std::pair<std::string, size_t>>> multiputs;
  };
  // Keys sort by their first byte, so each batch's runs follow the bucket
  // order of the lists.
  const Case cases[] = {
      {3, 2, 1, {{{"hAT", 3}, {"CST", 2}, {"iTh", 1}}}},
      {0, 0, 0, {{}}},  // one empty batch
      {69999, 2, 0, {{{"hAT", 69999}, {"CST", 1}}, {{"CST", 1}}}},
      // A full batch ends before the iterator learns that nothing is left.
      {70000, 0, 0, {{{"hAT", 70000}}, {}}},
  };
  for (const Case& c : cases) {
    ethdb::testing::MapDatabase db;
    keysToRemove keys;
    uint64_t n = 0;
    auto fill = [&](std::vector<Bytes>& list, std::string_view bucket, size_t count) {
      for (size_t i = 0; i < count; ++i, ++n) {
        list.push_back(Key(n, 0x44, 10));
        ASSERT_FALSE(db.Put(B(bucket), list.back(), Bytes{1}));
      }
    };
    fill(keys.AccountHistoryKeys, dbutils::AccountsHistoryBucket, c.hAT);
    fill(keys.StorageKeys, dbutils::CurrentStateBucket, c.CST);
    fill(keys.IntermediateTrieHashKeys, dbutils::IntermediateTrieHashBucket, c.iTh);
    ASSERT_FALSE(batchDelete(db, keys));
    EXPECT_EQ(db.multiputs, c.multiputs) << c.hAT;
    for (const auto& [bucket, entries] : db.data) EXPECT_TRUE(entries.empty()) << bucket;
  }
}

TEST(BatchDeleteTest, AFailedCommitIsReturned) {
  ethdb::testing::MapDatabase db;
  keysToRemove keys;
  keys.AccountChangeSet.push_back(dbutils::EncodeTimestamp(5));
  ASSERT_FALSE(db.Put(B(dbutils::AccountChangeSetBucket), keys.AccountChangeSet[0], Bytes{1}));
  db.fail_multiput = common::errors::Errorf("disk full");
  Error err = batchDelete(db, keys);
  EXPECT_EQ(err.Message(), "db.MultiPut failed: disk full");
  EXPECT_TRUE(Has(db, dbutils::AccountChangeSetBucket, keys.AccountChangeSet[0]));
}

}  // namespace
}  // namespace state::core
