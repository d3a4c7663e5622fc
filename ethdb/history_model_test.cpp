// Reads as of a past block and rewinds over random histories, held to a
// model of the state after every block (seed printed).
#include <gtest/gtest.h>

#include <random>

#include "ethdb/birch_database.h"
#include "ethdb/history_testing.h"

namespace state::ethdb {
namespace {

using testing::PairLess;
using testing::hist::Entries;
using testing::hist::Name;
using testing::hist::Options;
using testing::hist::RandomHistory;
namespace dbutils = common::dbutils;

// Compares the database's historical reads with a model that computes the same answers
// independently of the code under test. Make() fills a fresh in-memory database through a
// RandomHistory and has to run before any walk or read, since db_ and history_ start out null. The
// tests then ask both sides the same question for many blocks, start keys and fixed-bit counts,
// and demand equal entries in equal order. The random choices of a test and of its history both
// derive from seed_.
class HistoryModel : public ::testing::Test {
 protected:
  // A new database holding a new random history.
  RandomHistory& Make(Options opts = {}) {
    db_ = NewMemDatabase();
    history_ = std::make_unique<RandomHistory>(*db_, seed_, opts);
    return *history_;
  }

  Entries AccountWalk(const Bytes& start, unsigned bits, uint64_t n) {
    return Walk(dbutils::AccountsHistoryBucket, start, bits, n);
  }
  Entries StorageWalk(const Bytes& start, unsigned bits, uint64_t n) {
    return Walk(dbutils::StorageHistoryBucket, start, bits, n);
  }

  // Has to stay ahead of trace_ and rng_: members are initialised in declaration order, and both
  // read seed_. The trace attaches the seed to every failure reported while the fixture lives.
  const uint32_t seed_ = std::random_device{}();
  const ::testing::ScopedTrace trace_{__FILE__, __LINE__, ::testing::Message() << "seed " << seed_};
  std::mt19937 rng_{seed_};
  std::unique_ptr<BirchDatabase> db_;
  std::unique_ptr<RandomHistory> history_;

 private:
  Entries Walk(std::string_view h, const Bytes& start, unsigned bits, uint64_t n) {
    Entries got;
    Error err =
        db_->WalkAsOf(Name(dbutils::CurrentStateBucket), Name(h), start, bits, n,
                      [&](ByteView k, ByteView v) -> std::pair<bool, Error> {
                        // Copied because the views are not valid once the walk's transaction has
                        // ended, while the entries are compared after it.
                        got.emplace_back(Bytes(k.begin(), k.end()), Bytes(v.begin(), v.end()));
                        return {true, Error()};
                      });
    // EXPECT rather than ASSERT, because a fatal assertion needs a function returning void.
    EXPECT_FALSE(err) << err.Message();
    return got;
  }
};

TEST_F(HistoryModel, GetAsOfEveryKeyAtEveryBlock) {
  RandomHistory& h = Make();
  struct Family {
    std::string_view history;
    std::vector<Bytes> keys;
    std::optional<Bytes> (RandomHistory::*want)(const Bytes&, uint64_t) const;
  } families[] = {
      {dbutils::AccountsHistoryBucket, h.AccountKeys(), &RandomHistory::AccountAsOf},
      {dbutils::StorageHistoryBucket, h.StorageKeys(), &RandomHistory::StorageAsOf},
  };
  for (const Family& f : families) {
    for (const Bytes& key : f.keys) {
      // As of n means after the blocks below n, so n = Last() + 1 is the first to take in block
      // Last(), and Last() + 2 lies one block further on.
      for (uint64_t n = 0; n <= h.Last() + 2; ++n) {
        std::optional<Bytes> want = (h.*f.want)(key, n);
        auto [got, err] = db_->GetAsOf(Name(dbutils::CurrentStateBucket), Name(f.history), key, n);
        // An empty optional demands ErrKeyNotFound, whereas an optional holding empty bytes
        // demands success with an empty value: the key did not exist then, but history knows it.
        if (want) {
          ASSERT_FALSE(err) << f.history << " key " << ::testing::PrintToString(key) << " as of "
                            << n;
          ASSERT_EQ(got, *want) << f.history << " as of " << n;
        } else {
          ASSERT_EQ(err, ErrKeyNotFound) << f.history << " as of " << n;
        }
      }
    }
  }
}

TEST_F(HistoryModel, AccountWalks) {
  RandomHistory& h = Make();
  const std::vector<Bytes> accounts = h.AccountKeys();
  for (uint64_t n = 0; n <= h.Last() + 2; ++n) {
    ASSERT_EQ(AccountWalk(Bytes(), 0, n), h.AccountWalk(Bytes(), 0, n))
        << "whole bucket as of " << n;
  }
  for (int i = 0; i < 300; ++i) {
    Bytes start = accounts[rng_() % accounts.size()];
    const unsigned bits = rng_() % 257;
    // Start inside the range now and then, past its first keys.
    if (rng_() % 2 == 0) {
      // Only bytes free of fixed bits are changed. With 12 bits the loop starts at byte 2, as byte
      // 1 is still half fixed; with 256 bits it leaves the 32 hash bytes alone.
      for (size_t b = (bits + 7) / 8; b < start.size(); ++b)
        start[b] = static_cast<uint8_t>(rng_());
    }
    const uint64_t n = rng_() % (h.Last() + 3);
    ASSERT_EQ(AccountWalk(start, bits, n), h.AccountWalk(start, bits, n))
        << bits << " bits as of " << n;
  }
}

TEST_F(HistoryModel, StorageWalkOfEachContractLife) {
  RandomHistory& h = Make();
  for (const auto& [addr, inc] : h.Lives()) {
    // The prefix is 32 bytes of address hash and 8 of inverted incarnation, so the 320 bits used
    // below fix all of it and leave only the slot-key hash free.
    const Bytes start = dbutils::GenerateStoragePrefix(addr, inc);
    for (uint64_t n = 0; n <= h.Last() + 2; ++n) {
      const Entries got = StorageWalk(start, 320, n);
      for (const auto& [k, v] : got) ASSERT_EQ(k.size(), 64u);
      ASSERT_EQ(got, h.StorageWalk(start, 320, n)) << "incarnation " << inc << " as of " << n;
    }
  }
}

TEST_F(HistoryModel, StorageWalkOfAnAddress) {
  RandomHistory& h = Make();
  // Restricted to addresses with one life, because entries of two lives side by side would come
  // out of slot order and the merge would not be ordered.
  for (const Bytes& addr : h.OneLifeAddresses()) {
    // From before the newest possible life, so every life is in range.
    const Bytes start = testing::hist::Cat(addr, Bytes(8, 0));
    for (uint64_t n = 0; n <= h.Last() + 2; ++n) {
      ASSERT_EQ(StorageWalk(start, 256, n), h.StorageWalk(start, 256, n)) << "as of " << n;
    }
  }
}

TEST_F(HistoryModel, StorageWalkOfTheWholeRange) {
  Options opts;
  opts.lingering = false;  // one life per address in the current state
  RandomHistory& h = Make(opts);
  const std::vector<Bytes> keys = h.StorageKeys();
  for (uint64_t n = 0; n <= h.Last() + 2; ++n) {
    const Bytes zero(40, 0);
    ASSERT_EQ(StorageWalk(zero, 0, n), h.StorageWalk(zero, 0, n)) << "as of " << n;
  }
  for (int i = 0; i < 300; ++i) {
    // A start key of an address, an incarnation and part of a slot-key hash,
    // as the snapshot builder passes with 0 fixed bits.
    Bytes start = keys[rng_() % keys.size()];
    // Gives 40 to 72 bytes: the least a storage walk accepts, up to a full key. Even 40 bytes
    // cover 320 bits, more than the 255 that can be drawn next.
    start.resize(40 + rng_() % 33);
    const unsigned bits = rng_() % 3 == 0 ? 0 : rng_() % 256;
    const uint64_t n = rng_() % (h.Last() + 3);
    ASSERT_EQ(StorageWalk(start, bits, n), h.StorageWalk(start, bits, n))
        << bits << " bits from " << start.size() << " bytes as of " << n;
  }
}

TEST_F(HistoryModel, RewindEveryPairOfBlocks) {
  RandomHistory& h = Make();
  for (uint64_t to = 0; to <= h.Last() + 1; ++to) {
    for (uint64_t from = to; from <= h.Last() + 1; ++from) {
      // Collected in a map, since the comparison is about which keys are restored to which values
      // and not about the order of the calls. A repeated key would vanish in the map, hence the
      // check on try_emplace.
      std::map<std::pair<Bytes, Bytes>, Bytes, PairLess> got;
      Error err = db_->RewindData(from, to, [&](ByteView b, ByteView k, ByteView v) {
        const bool fresh = got.try_emplace({Bytes(b.begin(), b.end()), Bytes(k.begin(), k.end())},
                                           v.begin(), v.end())
                               .second;
        EXPECT_TRUE(fresh) << "one call per key";
        return Error();
      });
      ASSERT_FALSE(err) << err.Message();
      ASSERT_EQ(got, h.Rewind(from, to)) << "from " << from << " to " << to;
    }
  }
}

}  // namespace
}  // namespace state::ethdb
