// Unwinding the trie-backed state, over chains committed the way the block
// writer commits them: through a trie writer per block, the root update, and
// a database state writer with change sets and history.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>

#include "common/bytes.h"
#include "common/dbutils/buckets.h"
#include "common/dbutils/keys.h"
#include "common/dbutils/timestamp.h"
#include "common/hasher.h"
#include "core/state/db_state.h"
#include "core/state/db_state_writer.h"
#include "core/state/history_index_check.h"
#include "core/state/ibs_fixture.h"
#include "core/state/trie_state_writer.h"
#include "ethdb/birch_database.h"
#include "ethdb/failing_database_testing.h"
#include "log/log.h"
#include "trie/constants.h"

namespace state::core::state {
namespace {

namespace dbutils = common::dbutils;
using Bucket = std::map<std::string, Bytes>;
using Ops = std::function<void(IntraBlockState&)>;

ethdb::ByteView Name(std::string_view n) { return dbutils::NameBytes(n); }
Hash HashOf(std::span<const uint8_t> b) { return common::HashData(b).first; }
std::string S(std::span<const uint8_t> b) { return std::string(b.begin(), b.end()); }

constexpr std::string_view kBuckets[] = {
    dbutils::CurrentStateBucket, dbutils::AccountsHistoryBucket, dbutils::StorageHistoryBucket,
    dbutils::AccountChangeSetBucket, dbutils::StorageChangeSetBucket};

// What the database and the trie hold after one block.
struct Snapshot {
  Hash root;
  std::map<std::string_view, Bucket> buckets;
};

// A chain driven the way the stateless replay drives one: the state over a
// batch that is committed after each block, then the eviction. The batch
// also keeps the intermediate-hash puts and deletes of the resolution out
// of the store while the resolver's read transaction is open. A direct
// chain has its state on the database itself.
class Chain {
 public:
  explicit Chain(ethdb::Database& db, bool direct = false)
      : db_(db),
        batch_(direct ? nullptr : db.NewBatch()),
        trieState_(NewTrieDbState(Hash(), direct ? db : *batch_, 0)) {
    snapshots_.push_back(Take());
  }

  TrieDbState& State() { return *trieState_; }

  // One block on top of the state's block.
  void Run(const Ops& ops) {
    const uint64_t n = trieState_->GetBlockNr() + 1;
    trieState_->StartNewBuffer();
    IntraBlockState ibs(*trieState_);
    ops(ibs);
    TrieStateWriter tsw(*trieState_);
    ASSERT_FALSE(ibs.FinalizeTx(ctx_, tsw));
    {
      const Error err = trieState_->ResolveStateTrie(false, false).second;
      ASSERT_FALSE(err) << fmt::format("{}", err);
    }
    ASSERT_FALSE(trieState_->UpdateStateTrie().second);
    trieState_->SetBlockNr(n);
    auto w = trieState_->DbStateWriter();
    ASSERT_FALSE(ibs.CommitBlock(ctx_, *w));
    ASSERT_FALSE(w->WriteChangeSets());
    ASSERT_FALSE(w->WriteHistory());
    ASSERT_FALSE(Commit());
    // Hash nodes everywhere, so that every block and every unwind resolves.
    // The eviction also forgets the incarnations given so far: without it a
    // contract created again after an unwind would get a higher incarnation
    // than on a chain that never unwound (a distinct life either way, with
    // the same roots).
    trieState_->EvictTries(false);
    snapshots_.resize(n);
    snapshots_.push_back(Take());
  }

  // The change sets are read from the store: what the batch holds goes
  // first, and the unwind's writes follow it.
  Error Unwind(uint64_t target) {
    if (Error err = Commit()) return err;
    if (Error err = trieState_->UnwindTo(target)) return err;
    return Commit();
  }

  Snapshot Take() {
    EXPECT_FALSE(Commit());
    Snapshot s;
    s.root = trieState_->LastRoot();
    for (std::string_view b : kBuckets) s.buckets[b] = Read(b);
    return s;
  }
  const Snapshot& After(uint64_t n) const { return snapshots_.at(n); }

  Bucket Read(std::string_view bucket) {
    Bucket out;
    EXPECT_FALSE(db_.Walk(Name(bucket), Bytes(), 0, [&](ethdb::ByteView k, ethdb::ByteView v) {
      out[S(k)] = Bytes(v.begin(), v.end());
      return std::pair<bool, Error>(true, Error());
    }));
    return out;
  }

 private:
  Error Commit() { return batch_ ? batch_->Commit().second : Error(); }

  ethdb::Database& db_;
  std::unique_ptr<ethdb::DbWithPendingMutations> batch_;
  std::unique_ptr<TrieDbState> trieState_;
  Context ctx_ = EIP158(true);
  std::vector<Snapshot> snapshots_;
};

// The keys (hex) whose values differ, with both values; empty when equal.
std::string Diff(const Bucket& got, const Bucket& want) {
  std::string out;
  auto hex = [](const std::string& k) { return common::Bytes2Hex(std::span(reinterpret_cast<const uint8_t*>(k.data()), k.size())); };
  auto vhex = [](const Bytes* v) { return v ? common::Bytes2Hex(*v) : std::string("(none)"); };
  std::set<std::string> keys;
  for (const auto& [k, v] : got) keys.insert(k);
  for (const auto& [k, v] : want) keys.insert(k);
  for (const std::string& k : keys) {
    auto g = got.find(k), w = want.find(k);
    const Bytes* gv = g == got.end() ? nullptr : &g->second;
    const Bytes* wv = w == want.end() ? nullptr : &w->second;
    if (gv && wv && *gv == *wv) continue;
    out += hex(k) + ": got " + vhex(gv) + ", want " + vhex(wv) + "\n";
  }
  return out;
}

void ExpectState(Chain& c, const Snapshot& want, const std::string& what) {
  SCOPED_TRACE(what);
  EXPECT_EQ(c.State().LastRoot(), want.root);
  const Snapshot got = c.Take();
  for (std::string_view b : kBuckets) {
    EXPECT_EQ(Diff(got.buckets.at(b), want.buckets.at(b)), "") << b;
  }
  EXPECT_TRUE(c.State().Buffers().empty());
}

constexpr uint64_t kAddresses = 64, kContracts = 16, kSlots = 24;

// Random blocks over 64 addresses: 1 to 16 become contracts with code and
// storage (never storage without code: a life of incarnation 0 is not one
// the change sets can name), the others are plain accounts that may be
// deleted. Contracts are
// never deleted: a deleted contract's storage is not in the change sets the
// unwinding reads, so the trie could not be rebuilt over it.
// Without create, no contract is created: see the continuation below.
Ops RandomBlock(uint32_t seed, bool create = true) {
  return [seed, create](IntraBlockState& ibs) {
    std::mt19937 rng(seed);
    const int count = 1 + static_cast<int>(rng() % 12);
    for (int i = 0; i < count; ++i) {
      const uint64_t n = 1 + rng() % kAddresses;
      const Address a = Addr(n);
      switch (rng() % 4) {
        case 0:
          ibs.AddBalance(a, BigInt(1 + rng() % 100));
          break;
        case 1:
          ibs.SetNonce(a, ibs.GetNonce(a) + 1);
          break;
        case 2:
          if (n > kContracts) {
            ibs.AddBalance(a, BigInt(1));
          } else if (ibs.GetCodeSize(a) == 0) {
            if (!create) continue;
            ibs.CreateAccount(a, true);
            ibs.SetCode(a, Bytes{0x60, static_cast<uint8_t>(n), 0x00});
            ibs.SetNonce(a, 1);
          } else {
            ibs.SetState(a, Word(1 + rng() % kSlots), Word(rng() % 4));
          }
          break;
        default:
          if (n > kContracts && ibs.Exist(a)) ibs.Suicide(a);
          break;
      }
    }
  };
}

class UnwindTest : public ::testing::Test {
 protected:
  UnwindTest() {
    log::Root().SetHandler(log::DiscardHandler());
    MaxTrieCacheSize = 4;
  }
  ~UnwindTest() override { MaxTrieCacheSize = savedLimit_; }
  const uint64_t savedLimit_ = MaxTrieCacheSize;
  std::unique_ptr<ethdb::BirchDatabase> db_ = ethdb::NewMemDatabase();
  const uint32_t seed_ = std::random_device{}();
  const ::testing::ScopedTrace trace_{__FILE__, __LINE__, ::testing::Message() << "seed " << seed_};
};

TEST_F(UnwindTest, RandomChainsUnwindAndContinue) {
  Chain chain(*db_);
  for (uint32_t n = 1; n <= 12; ++n) chain.Run(RandomBlock(seed_ + n));

  // The historical reader agrees with the state after every block.
  for (uint64_t b = 0; b <= 12; ++b) {
    DbState hs(*db_, b);
    const Bucket& cst = chain.After(b).buckets.at(dbutils::CurrentStateBucket);
    for (uint64_t n = 1; n <= kAddresses; ++n) {
      const Hash addrHash = HashOf(Addr(n).View());
      auto [acc, err] = hs.ReadAccountData(Addr(n));
      ASSERT_FALSE(err);
      auto it = cst.find(S(addrHash.View()));
      ASSERT_EQ(acc.has_value(), it != cst.end()) << "block " << b << " account " << n;
      if (!acc) continue;
      Account want;
      ASSERT_FALSE(want.DecodeForStorage(it->second));
      EXPECT_EQ(acc->Nonce, want.Nonce);
      EXPECT_EQ(acc->Balance, want.Balance);
      EXPECT_EQ(acc->Incarnation, want.Incarnation);
      EXPECT_EQ(acc->CodeHash, want.CodeHash);
      for (uint64_t k = 1; k <= kSlots; ++k) {
        const Bytes key = dbutils::GenerateCompositeStorageKey(
            addrHash.View(), want.Incarnation, HashOf(Word(k).View()).View());
        auto [value, serr] = hs.ReadAccountStorage(Addr(n), want.Incarnation, Word(k));
        ASSERT_FALSE(serr);
        auto sit = cst.find(S(key));
        EXPECT_EQ(value, sit == cst.end() ? Bytes() : sit->second) << "slot " << k;
      }
    }
  }

  ExpectState(chain, chain.After(12), "own block");
  ASSERT_FALSE(chain.Unwind(12));
  ExpectState(chain, chain.After(12), "unwound to its own block");
  for (uint64_t k : {9u, 5u}) {
    const Error err = chain.Unwind(k);
    ASSERT_FALSE(err) << fmt::format("{}", err);
    ExpectState(chain, chain.After(k), "unwound to " + std::to_string(k));
    EXPECT_EQ(chain.State().GetBlockNr(), k);
  }

  // The chain goes on from block 5 and matches one that never unwound. No
  // contract is created there: the code entries of the lives created in the
  // unwound blocks stay (code has no history), so a contract created again
  // takes the next incarnation, a life apart from the fresh chain's.
  auto fresh = ethdb::NewMemDatabase();
  Chain model(*fresh);
  for (uint32_t n = 1; n <= 5; ++n) model.Run(RandomBlock(seed_ + n));
  for (uint32_t n = 6; n <= 9; ++n) {
    chain.Run(RandomBlock(seed_ + 100 + n, false));
    model.Run(RandomBlock(seed_ + 100 + n, false));
    ExpectState(chain, model.After(n), "continued to " + std::to_string(n));
  }

  ASSERT_FALSE(chain.Unwind(0));
  ExpectState(chain, chain.After(0), "unwound to the start");
  EXPECT_EQ(chain.State().LastRoot(), trie::EmptyRoot);
}

// On the database itself the resolver reads what the unwind has written so
// far: the restored values reach "CST" only after the trie was brought back,
// so the sub-tries it loads still match the trie's hash nodes. The blocks
// are fixed: the same work every run.
TEST_F(UnwindTest, DirectDatabase) {
  Chain chain(*db_, true);
  for (uint32_t n = 1; n <= 8; ++n) chain.Run(RandomBlock(7000 + n));
  const Error err = chain.Unwind(3);
  ASSERT_FALSE(err) << fmt::format("{}", err);
  ExpectState(chain, chain.After(3), "unwound to 3");
}

class UnwindEdgeTest : public UnwindTest {
 protected:
  // Block 1: X and contract C with slot s = 5; 3: X changes, s = 7;
  // 8: X changes, Y is created, s = 9; the others are empty.
  UnwindEdgeTest() {
    for (uint64_t n = 1; n <= 8; ++n) {
      chain.Run([n, this](IntraBlockState& ibs) {
        if (n == 1) {
          ibs.AddBalance(X, BigInt(1));
          ibs.CreateAccount(C, true);
          ibs.SetCode(C, Bytes{0x00});
          ibs.SetNonce(C, 1);
          ibs.SetState(C, s, Word(5));
        }
        if (n == 3 || n == 8) {
          ibs.AddBalance(X, BigInt(1));
          ibs.SetState(C, s, Word(n == 3 ? 7 : 9));
        }
        if (n == 8) ibs.AddBalance(Y, BigInt(1));
      });
    }
  }
  Bytes At(std::string_view bucket, const Bytes& key) {
    auto [v, err] = db_->Get(Name(bucket), key);
    if (common::errors::Is(err, ethdb::ErrKeyNotFound)) return {0xde, 0xad};
    EXPECT_FALSE(err);
    return v;
  }
  static Bytes Index(std::initializer_list<uint8_t> blocks) {
    Bytes out = {static_cast<uint8_t>(blocks.size()), 0, 0, 0, static_cast<uint8_t>(blocks.size()),
                 0, 0, 0};
    for (uint8_t b : blocks) out.insert(out.end(), {b, 0, 0, 0});
    return out;
  }
  Bytes TrieSlot() {
    Bytes key = HashOf(C.View()).Bytes();
    const Hash keyHash = HashOf(s.View());
    key.insert(key.end(), keyHash.begin(), keyHash.end());
    auto [v, reached] = chain.State().Trie().Get(key);
    EXPECT_TRUE(reached);
    return Bytes(v.begin(), v.end());
  }

  const Address X = Addr(0x10), Y = Addr(0x11), C = Addr(0x12);
  const Hash s = Word(3);
  const Bytes xKey = HashOf(X.View()).Bytes(), yKey = HashOf(Y.View()).Bytes();
  Chain chain{*db_};
};

TEST_F(UnwindEdgeTest, IndexesSlotsAndCreatedAccounts) {
  const Hash cHash = HashOf(C.View());
  Bytes slotIndexKey = cHash.Bytes();
  const Hash keyHash = HashOf(s.View());
  slotIndexKey.insert(slotIndexKey.end(), keyHash.begin(), keyHash.end());
  const Bytes slotKey =
      dbutils::GenerateCompositeStorageKey(cHash.View(), 1, keyHash.View());
  ASSERT_EQ(At(dbutils::AccountsHistoryBucket, xKey), Index({1, 3, 8}));
  ASSERT_EQ(At(dbutils::StorageHistoryBucket, slotIndexKey), Index({1, 3, 8}));

  ASSERT_FALSE(chain.Unwind(5));
  EXPECT_EQ(At(dbutils::AccountsHistoryBucket, xKey), Index({1, 3}));
  EXPECT_EQ(At(dbutils::AccountsHistoryBucket, yKey), (Bytes{0xde, 0xad})) << "only block 8";
  EXPECT_EQ(At(dbutils::StorageHistoryBucket, slotIndexKey), Index({1, 3}));
  EXPECT_EQ(At(dbutils::CurrentStateBucket, yKey), (Bytes{0xde, 0xad}));
  EXPECT_FALSE(chain.State().Trie().GetAccount(yKey).first.has_value());
  EXPECT_EQ(At(dbutils::CurrentStateBucket, slotKey), Bytes{7});
  EXPECT_EQ(TrieSlot(), Bytes{7});
  // The change set of block 8 keeps C without its storage root; the record
  // restored into "CST" has it again.
  EXPECT_EQ(At(dbutils::CurrentStateBucket, cHash.Bytes()),
            chain.After(5).buckets.at(dbutils::CurrentStateBucket).at(S(cHash.View())));
  for (uint64_t n = 6; n <= 8; ++n) {
    EXPECT_EQ(At(dbutils::AccountChangeSetBucket, dbutils::EncodeTimestamp(n)), (Bytes{0xde, 0xad}));
  }
  EXPECT_NE(At(dbutils::AccountChangeSetBucket, dbutils::EncodeTimestamp(5)), (Bytes{0xde, 0xad}));

  ASSERT_FALSE(chain.Unwind(2));
  EXPECT_EQ(At(dbutils::CurrentStateBucket, slotKey), Bytes{5});
  EXPECT_EQ(TrieSlot(), Bytes{5});
  EXPECT_EQ(chain.State().LastRoot(), chain.After(2).root);

  ASSERT_FALSE(chain.Unwind(0));
  EXPECT_EQ(At(dbutils::CurrentStateBucket, cHash.Bytes()), (Bytes{0xde, 0xad}));
  EXPECT_EQ(At(dbutils::CurrentStateBucket, slotKey), (Bytes{0xde, 0xad}));
  EXPECT_EQ(chain.State().LastRoot(), trie::EmptyRoot);
}

TEST_F(UnwindEdgeTest, OwnBlockTouchesNothing) {
  ethdb::testing::FailingDatabase counting(*db_);
  auto tds = NewTrieDbState(chain.State().LastRoot(), counting, 8);
  ASSERT_FALSE(tds->UnwindTo(8));
  EXPECT_EQ(counting.Calls(ethdb::testing::Op::kDelete), 0u);
  EXPECT_EQ(counting.Calls(ethdb::testing::Op::kPut), 0u);
  EXPECT_EQ(tds->LastRoot(), chain.After(8).root);
  EXPECT_EQ(tds->GetBlockNr(), 8u);
}

TEST_F(UnwindEdgeTest, FailuresAreReturnedWhereTheyHappen) {
  static constexpr common::errors::FixedError kBroken{"broken"};
  {
    ethdb::testing::FailingDatabase failing(*db_);
    auto tds = NewTrieDbState(chain.State().LastRoot(), failing, 8);
    failing.Fail(ethdb::testing::Op::kRewindData, kBroken);
    EXPECT_TRUE(common::errors::Is(tds->UnwindTo(5), kBroken));
    EXPECT_EQ(tds->GetBlockNr(), 8u);
    EXPECT_FALSE(tds->Buffers().empty()) << "the buffers stay before the last step";
  }
  {
    // A damaged index is an error, not a stop; the change sets of the
    // blocks above it stay.
    ASSERT_FALSE(db_->Put(Name(dbutils::AccountsHistoryBucket), yKey, Bytes{1, 0, 0}));
    const Error err = chain.Unwind(5);
    EXPECT_TRUE(common::errors::Is(err, ErrMalformedHistoryIndex)) << fmt::format("{}", err);
    EXPECT_NE(At(dbutils::AccountChangeSetBucket, dbutils::EncodeTimestamp(8)), (Bytes{0xde, 0xad}));
  }
}

}  // namespace
}  // namespace state::core::state
