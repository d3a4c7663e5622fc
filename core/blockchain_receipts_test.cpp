/*
 * Imports four generated blocks with their receipts into a chain manager over an in-memory
 * database, then checks the stored data, the fast head and the log record. The fixture builds the
 * chain and the manager; a test inserts headers first, because the import refuses blocks whose
 * headers are unknown, and then installs the log capture before importing. Table tests build a new
 * fixture for each case so that no stored block carries over. A clock with a one-shot hook lets
 * one test stop the manager at a fixed point inside the import.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/dbutils/buckets.h"
#include "consensus/ethash/ethash.h"
#include "core/blockchain.h"
#include "core/chain_continuity.h"
#include "core/genesis.h"
#include "core/rawdb/accessors_chain.h"
#include "core/testing/chain_maker.h"
#include "core/types/transaction_signing.h"
#include "ethdb/birch_database.h"
#include "log/logger.h"
#include "log/testing.h"
#include "params/networks.h"

namespace state::core {
namespace {

using common::Hash;
using common::errors::Error;
using types::Block;
using types::Blocks;

// The system clock, with a hook that runs once on the next reading taken by
// the thread that armed it: the receipt import notes its start time after
// taking its job and before its first block, so the hook can stop the
// manager right there.
class HookClock final : public common::mclock::Clock {
 public:
  // The hook is swapped out under the lock, which empties hook_ and makes it run once. It runs
  // after the lock is released, so other threads can still read the clock while the hook waits.
  common::mclock::AbsTime Now() const override {
    std::function<void()> hook;
    {
      std::lock_guard lock(mu_);
      if (hook_ && std::this_thread::get_id() == owner_) std::swap(hook, hook_);
    }
    if (hook) hook();
    return common::mclock::System().Now();
  }
  void Sleep(common::mclock::Duration d) const override { common::mclock::System().Sleep(d); }
  // Must be called on the thread that will run the import, since that thread becomes the owner and
  // readings by others leave the hook in place.
  void Arm(std::function<void()> hook) {
    std::lock_guard lock(mu_);
    hook_ = std::move(hook);
    owner_ = std::this_thread::get_id();
  }

 private:
  // Mutable, like hook_, because Now is const in the Clock interface yet has to lock and to clear
  // the hook.
  mutable std::mutex mu_;
  mutable std::function<void()> hook_;
  std::thread::id owner_;
};

// A chain of generated blocks with transactions, and a chain manager over a
// database that holds only the genesis; tests hand it headers, then blocks
// with their receipts.
class ReceiptsTest : public ::testing::Test {
 public:
  ReceiptsTest()
      : config_(std::make_shared<params::ChainConfig>(params::TestChainConfig())),
        maker_(testing::FundedGenesis(config_)) {
    // The genesis must be in the database before the manager is opened on it.
    maker_.GenesisSpec().MustCommit(*db_);
    auto [bc, err] =
        NewBlockChain(*db_, nullptr, *config_, *engine_, vm::Config{}, nullptr, clock_);
    EXPECT_FALSE(err) << err.Message();
    bc_ = std::move(bc);
    // Generates blocks 1 to 4 on top of genesis, so chain_[i] is block i + 1 and receipts_[i]
    // holds its receipts.
    auto [blocks, gerr] = maker_.Generate(*maker_.Genesis(), 4, testing::RandomWorkload(7));
    EXPECT_FALSE(gerr) << gerr.Message();
    chain_ = blocks;
    for (const auto& b : chain_) receipts_.push_back(*maker_.ReceiptsOf(b->Hash()));
  }
  // The root logger outlives the test, while the capture handler belongs to this fixture. The
  // handler is replaced here, before the members are destroyed, so later records don't reach a
  // dead capture.
  ~ReceiptsTest() override { log::Root().SetHandler(log::DiscardHandler()); }

  // Headers of blocks 1..n.
  void InsertHeaders(size_t n) {
    std::vector<types::Header> headers;
    for (size_t i = 0; i < n; ++i) headers.push_back(chain_[i]->Header());
    ASSERT_FALSE(bc_->InsertHeaderChain(headers, 1).second);
  }
  // Looks up the lists by block hash, so they match whatever blocks are passed, in the same order.
  std::pair<size_t, Error> Import(const Blocks& blocks, uint64_t ancientLimit = 0) {
    std::vector<types::Receipts> lists;
    for (const auto& b : blocks) lists.push_back(*maker_.ReceiptsOf(b->Hash()));
    return bc_->InsertReceiptChain(blocks, lists, ancientLimit);
  }
  // The pointer leads into records_, which the next call overwrites, so use it before calling
  // again. Null means no summary was logged.
  const log::Record* Imported() {
    records_ = capture_.Records();
    for (const auto& r : records_)
      if (r.msg == "Imported new block receipts") return &r;
    return nullptr;
  }
  // A record's context alternates keys and values, so the keys sit at the even positions.
  std::vector<std::string> Keys(const log::Record& r) {
    std::vector<std::string> keys;
    for (size_t i = 0; i < r.ctx.size(); i += 2)
      keys.push_back(std::get<std::string>(r.ctx[i].storage()));
    return keys;
  }
  // Accepts signed and unsigned integers; another value type makes std::get throw. A missing key
  // gives -1, which no count or block number can equal.
  int64_t Value(const log::Record& r, const std::string& key) {
    for (size_t i = 0; i + 1 < r.ctx.size(); i += 2) {
      if (std::get<std::string>(r.ctx[i].storage()) != key) continue;
      const auto& v = r.ctx[i + 1].storage();
      if (auto* s = std::get_if<int64_t>(&v)) return *s;
      return static_cast<int64_t>(std::get<uint64_t>(v));
    }
    return -1;
  }
  bool Stored(const Block& b) {
    return rawdb::HasBody(bc_->ChainDb(), b.Hash(), b.NumberU64());
  }
  bool HasReceipts(const Block& b) {
    return rawdb::HasReceipts(bc_->ChainDb(), b.Hash(), b.NumberU64());
  }

  std::shared_ptr<params::ChainConfig> config_;
  testing::ChainMaker maker_;
  // Declared before the manager that uses it, so it is destroyed after the manager.
  std::unique_ptr<ethdb::BirchDatabase> db_ = ethdb::NewMemDatabase();
  // The future-block loop's timer sleeps on it after the test.
  HookClock* clock_ = new HookClock();
  // Declared before the engine so that it goes after it: the engine's
  // destructor waits for its verification threads, which read the chain.
  std::unique_ptr<BlockChain> bc_;
  std::unique_ptr<consensus::ethash::Ethash> engine_ = consensus::ethash::NewFaker();
  Blocks chain_;
  std::vector<types::Receipts> receipts_;
  log::testing::Capture capture_;
  std::vector<log::Record> records_;
};

TEST_F(ReceiptsTest, BlocksAreStoredWithSendersReceiptsAndLookupsAndBecomeTheFastHead) {
  InsertHeaders(4);
  log::Root().SetHandler(capture_.Handler());
  EXPECT_EQ(Import(chain_), (std::pair<size_t, Error>{0, Error()}));

  size_t txs = 0;
  for (size_t i = 0; i < chain_.size(); ++i) {
    const Block& b = *chain_[i];
    auto body = rawdb::ReadBody(bc_->ChainDb(), b.Hash(), b.NumberU64());
    ASSERT_TRUE(body.has_value()) << i;
    ASSERT_EQ(body->Transactions.size(), b.Transactions().size());
    auto receipts = rawdb::ReadReceipts(bc_->ChainDb(), b.Hash(), b.NumberU64(), *config_);
    ASSERT_TRUE(receipts.has_value()) << i;
    ASSERT_EQ(receipts->size(), receipts_[i].size());
    const auto signer = types::MakeSigner(*config_, b.Number());
    for (size_t t = 0; t < b.Transactions().size(); ++t, ++txs) {
      const auto& tx = b.Transactions()[t];
      // The import hands over a body with no senders, so a match with the sender recovered from
      // the signature shows that they were filled in on writing.
      EXPECT_EQ(body->Senders[t], types::Sender(*signer, *tx).first) << i << " " << t;
      EXPECT_EQ((*receipts)[t]->CumulativeGasUsed, receipts_[i][t]->CumulativeGasUsed);
      EXPECT_TRUE(bc_->ChainDb()
                      .Has(ethdb::AsBytes(common::dbutils::TxLookupPrefix), tx->Hash().View())
                      .first);
    }
  }
  // Without this, blocks with no transactions would let the inner loop pass without checking
  // anything.
  EXPECT_GT(txs, 0u);
  // The fast head is kept both in memory and as a marker in the database, and the two must agree.
  EXPECT_EQ(bc_->CurrentFastBlock()->Hash(), chain_.back()->Hash());
  EXPECT_EQ(rawdb::ReadHeadFastBlockHash(bc_->ChainDb()), chain_.back()->Hash());
  EXPECT_EQ(bc_->CurrentBlock()->NumberU64(), 0u);  // nothing was executed

  const log::Record* r = Imported();
  ASSERT_NE(r, nullptr);
  // No block was skipped, so the record must not have an "ignored" key.
  EXPECT_EQ(Keys(*r),
            (std::vector<std::string>{"count", "elapsed", "number", "hash", "age", "size"}));
  EXPECT_EQ(Value(*r, "count"), 4);
  EXPECT_EQ(Value(*r, "number"), 4);
}

TEST_F(ReceiptsTest, StoredBlocksAreCountedOnceAsIgnoredAndNotRewritten) {
  InsertHeaders(4);
  // Blocks 1 and 2 executed: bodies stored, receipts not (the manager
  // writes none by default).
  ASSERT_FALSE(bc_->InsertChain(common::Background(), Blocks{chain_[0], chain_[1]}).second);
  // Confirms the starting point: if execution had stored receipts, their absence after the import
  // would prove nothing.
  ASSERT_FALSE(HasReceipts(*chain_[0]));
  log::Root().SetHandler(capture_.Handler());
  EXPECT_EQ(Import(chain_), (std::pair<size_t, Error>{0, Error()}));
  // The import was given receipts for blocks 1 and 2 but skipped both blocks because their bodies
  // exist, so the receipts stay absent.
  EXPECT_FALSE(HasReceipts(*chain_[0]));
  EXPECT_FALSE(HasReceipts(*chain_[1]));
  EXPECT_TRUE(HasReceipts(*chain_[2]));
  EXPECT_TRUE(HasReceipts(*chain_[3]));
  const log::Record* r = Imported();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(Keys(*r).back(), "ignored");
  // Only blocks 3 and 4 were written; the two skipped ones are counted under "ignored" alone.
  EXPECT_EQ(Value(*r, "count"), 2);
  EXPECT_EQ(Value(*r, "ignored"), 2);
}

TEST_F(ReceiptsTest, TheFastHeadMovesOnlyToAHigherDifficultyAtOrBelowTheHeaderHead) {
  struct Case {
    const char* name;
    size_t headerHead;    // the header head is set back to this block
    bool importTwice;     // the second import finds the fast head there
    uint64_t wantFast;
  };
  // In the second case the header head, 3, is below block 4, so the fast head stays at genesis. In
  // the third the fast head is already block 4, whose difficulty is not above itself, so the
  // repeated import changes nothing.
  const Case cases[] = {
      {"moves", 4, false, 4},
      {"header head below the last block", 3, false, 0},
      {"difficulty not lower", 4, true, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fixture of its own for each case, with a separate database and manager. The empty TestBody
    // is needed because the base class leaves it abstract.
    struct Fresh : ReceiptsTest {
      void TestBody() override {}
    } f;
    f.InsertHeaders(4);
    // The headers of all four blocks stay known, so the import accepts every block and only the
    // fast head's move depends on the case.
    f.bc_->Headers().SetCurrentHeader(f.bc_->ChainDb(), f.chain_[c.headerHead - 1]->Header());
    ASSERT_FALSE(f.Import(f.chain_).second);
    if (c.importTwice) {
      // The fast head is block 4 now; put a stale marker back to see that
      // the second import leaves both alone.
      rawdb::WriteHeadFastBlockHash(f.bc_->ChainDb(), f.chain_[0]->Hash());
      ASSERT_FALSE(f.Import(f.chain_).second);
      EXPECT_EQ(rawdb::ReadHeadFastBlockHash(f.bc_->ChainDb()), f.chain_[0]->Hash());
    }
    EXPECT_EQ(f.bc_->CurrentFastBlock()->NumberU64(), c.wantFast);
  }
}

// Limit 0 puts all four blocks on the live path and limit 10 puts them all on the ancient one, so
// the interruption check of each path is exercised.
TEST_F(ReceiptsTest, AnInterruptionBeforeTheFirstBlockIsSuccessWithoutARecord) {
  for (uint64_t ancientLimit : {uint64_t{0}, uint64_t{10}}) {
    SCOPED_TRACE(ancientLimit);
    struct Fresh : ReceiptsTest {
      void TestBody() override {}
    } f;
    f.InsertHeaders(4);
    std::thread stopper;
    // waitJobs needs a second thread: it waits for the import's own job, so calling it on the
    // importing thread would never return. The hook holds the import until the interrupt flag is
    // up, so the first check is sure to see it.
    f.clock_->Arm([&] {
      stopper = std::thread([&] { f.bc_->waitJobs(); });
      while (!f.bc_->Interrupted()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    log::Root().SetHandler(f.capture_.Handler());
    EXPECT_EQ(f.Import(f.chain_, ancientLimit), (std::pair<size_t, Error>{0, Error()}));
    stopper.join();  // waitJobs returns once the import gave its job back
    // The import reports success here, so the absent record is what tells an interrupted run from
    // a finished one.
    EXPECT_EQ(f.Imported(), nullptr);
    EXPECT_FALSE(f.Stored(*f.chain_[0]));
    EXPECT_EQ(f.bc_->CurrentFastBlock()->NumberU64(), 0u);
    log::Root().SetHandler(log::DiscardHandler());
  }
}

TEST_F(ReceiptsTest, BadInputIsAnErrorWithItsIndexAndNothingIsWritten) {
  struct Case {
    const char* name;
    size_t headers;        // known before the import
    uint64_t ancientLimit;
    size_t lists;          // receipt lists given (of 4 blocks)
    bool gap;              // block 3 left out
    bool terminate;        // the testing hook stops insertion
    size_t wantIndex;
    std::string want;
  };
  // The hashes come from the outer fixture while the messages come from a fresh one, so this
  // relies on the generator producing the same chain each time.
  auto hex = [&](size_t i) { return shortHex(chain_[i]->Hash()); };
  // In the first case blocks 1 and 2 enter the batch before block 3 fails at index 2, so nothing
  // is stored only because that batch was not committed. In the gap case the import gets blocks 1,
  // 2 and 4 with three lists, which passes the count check and reaches the continuity check.
  const Case cases[] = {
      {"unknown header, live", 2, 0, 4, false, false, 2,
       "containing header #3 [" + hex(2) + "\u2026] unknown"},
      {"unknown header, ancient", 0, 10, 4, false, false, 0,
       "containing header #1 [" + hex(0) + "\u2026] unknown"},
      {"terminated, ancient", 4, 10, 4, false, true, 0,
       "insertion is terminated for testing purpose"},
      {"fewer receipt lists", 4, 0, 2, false, false, 2,
       "no receipts for item 2 (#3 [" + hex(2) + "\u2026]): 2 receipt lists for 4 blocks"},
      {"more receipt lists", 4, 0, 5, false, false, 0, "5 receipt lists for 4 blocks"},
      {"a gap", 4, 0, 3, true, false, 0,
       "non contiguous insert: item 1 is #2 [" + hex(1) + "\u2026], item 2 is #4 [" + hex(3) +
           "\u2026] (parent [" + hex(2) + "\u2026])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    struct Fresh : ReceiptsTest {
      void TestBody() override {}
    } f;
    f.InsertHeaders(c.headers);
    if (c.terminate) f.bc_->SetTerminateInsert([](const Hash&, uint64_t) { return true; });
    Blocks blocks = f.chain_;
    // Position 2 holds block 3.
    if (c.gap) blocks.erase(blocks.begin() + 2);
    // Only four real lists exist, so the copy stops there; the case that asks for five gets an
    // empty one added.
    std::vector<types::Receipts> lists(f.receipts_.begin(),
                                       f.receipts_.begin() + std::min<size_t>(c.lists, 4));
    if (c.lists > 4) lists.emplace_back();
    log::Root().SetHandler(f.capture_.Handler());
    auto [index, err] = f.bc_->InsertReceiptChain(blocks, lists, c.ancientLimit);
    EXPECT_EQ(index, c.wantIndex);
    EXPECT_EQ(err.Message(), c.want);
    // Goes over the full chain rather than the imported blocks, so the block left out in the gap
    // case is checked too.
    for (const auto& b : f.chain_) EXPECT_FALSE(f.Stored(*b)) << b->NumberU64();
    EXPECT_EQ(f.bc_->CurrentFastBlock()->NumberU64(), 0u);
    bool logged = false;
    for (const auto& r : f.capture_.Records()) logged |= r.msg == "Non contiguous receipt insert";
    // The log message belongs to the continuity check, so the other failures must not produce it.
    EXPECT_EQ(logged, c.gap);
    log::Root().SetHandler(log::DiscardHandler());
  }
}

TEST_F(ReceiptsTest, AnEmptyListIsSuccessWithoutARecord) {
  log::Root().SetHandler(capture_.Handler());
  // No headers are needed, because an empty list returns before any header is looked up.
  EXPECT_EQ(bc_->InsertReceiptChain({}, {}, 0), (std::pair<size_t, Error>{0, Error()}));
  EXPECT_EQ(Imported(), nullptr);
}

TEST_F(ReceiptsTest, TheAncientRoadEndsInNotImplemented) {
  // This style runs the death test in a freshly started process instead of a bare fork, which
  // matters because the fixture has threads running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  InsertHeaders(4);
  // The headers went in first, as an unknown header would return an error before the exit. Limit 2
  // sends blocks 1 and 2 down the ancient path.
  EXPECT_EXIT(Import(chain_, 2), ::testing::ExitedWithCode(1), "not implemented");
}

TEST_F(ReceiptsTest, NoAncientStoreMeansNothingToTruncate) {
  // Rollback truncates the ancient store after moving the heads back: it
  // goes on without one.
  InsertHeaders(2);
  // Undoing block 2 leaves block 1 as the header head.
  bc_->Rollback({chain_[1]->Hash()});
  EXPECT_EQ(bc_->CurrentHeader()->Hash(), chain_[0]->Hash());
  // An Error converts to true when it holds a failure, so this expects success.
  EXPECT_FALSE(bc_->truncateAncient(0));
}

}  // namespace
}  // namespace state::core
