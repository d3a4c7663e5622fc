#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "birch/fault_file_testing.h"
#include "common/dbutils/buckets.h"
#include "consensus/errors.h"
#include "consensus/ethash/ethash.h"
#include "core/blockchain.h"
#include "core/genesis.h"
#include "core/rawdb/accessors_chain.h"
#include "core/testing/chain_maker.h"
#include "ethdb/birch_database.h"
#include "ethdb/birch_store.h"
#include "log/logger.h"
#include "log/testing.h"
#include "params/networks.h"
#include "testutil/environment.h"

namespace state::core {
namespace {

using common::Hash;
using common::errors::Error;
using common::math::BigInt;
using types::Block;
using types::Blocks;

// A chain database with the maker's genesis committed, and a chain manager
// over it with the fake proof-of-work engine. The validator writes its dumps
// of wrong roots into the working directory, and watches the blocks named by
// dumps it finds there: each test has a folder of its own.
class InsertTest : public ::testing::Test {
 public:
  InsertTest()
      : config_(std::make_shared<params::ChainConfig>(params::TestChainConfig())),
        maker_(testing::FundedGenesis(config_)) {
    maker_.GenesisSpec().MustCommit(*db_);
    auto [bc, err] = NewBlockChain(*db_, nullptr, *config_, *engine_, vm::Config{});
    EXPECT_FALSE(err) << err.Message();
    bc_ = std::move(bc);
    bc_->SetUnixClock([this] { return now_.load(); });
  }
  ~InsertTest() override { log::Root().SetHandler(log::DiscardHandler()); }

  Blocks Make(const Block& parent, size_t n, uint64_t seed) {
    auto [blocks, err] = maker_.Generate(parent, n, testing::RandomWorkload(seed));
    EXPECT_FALSE(err) << err.Message();
    return blocks;
  }
  std::vector<std::string> Messages() {
    std::vector<std::string> out;
    for (const auto& r : capture_.Records()) out.push_back(r.msg);
    return out;
  }
  bool Logged(const std::string& m) {
    auto msgs = Messages();
    return std::find(msgs.begin(), msgs.end(), m) != msgs.end();
  }
  Hash HeadRoot() { return bc_->CurrentBlock()->Root(); }

  testutil::InTempFolder cwd_;  // first: the chain manager is made inside it
  std::shared_ptr<params::ChainConfig> config_;
  testing::ChainMaker maker_;
  std::unique_ptr<ethdb::BirchDatabase> db_ = ethdb::NewMemDatabase();
  // Declared before the engine so that it goes after it: the engine's
  // destructor waits for its verification threads, which read the chain.
  std::unique_ptr<BlockChain> bc_;
  std::unique_ptr<consensus::ethash::Ethash> engine_ = consensus::ethash::NewFaker();
  std::atomic<uint64_t> now_{2000000000};
  log::testing::Capture capture_;
};

TEST_F(InsertTest, AnEmptyListDoesNothing) {
  common::chan::Chan<bool> procs(4);
  auto sub = bc_->SubscribeBlockProcessingEvent(&procs);
  EXPECT_EQ(bc_->InsertChain(common::Background(), {}), (std::pair<size_t, Error>{0, Error()}));
  EXPECT_EQ(procs.Len(), 0u);
}

TEST_F(InsertTest, AGapIsRefusedBeforeAnythingIsWritten) {
  auto chain = Make(*maker_.Genesis(), 8, 1);
  Blocks gap{chain[4], chain[5], chain[7]};  // #5, #6, #8
  log::Root().SetHandler(capture_.Handler());
  auto [index, err] = bc_->InsertChain(common::Background(), gap);
  EXPECT_EQ(index, 0u);
  EXPECT_EQ(err.Message(),
            fmt::format("non contiguous insert: item 1 is #6 [{}\u2026], item 2 is #8 [{}\u2026] "
                        "(parent [{}\u2026])",
                        common::detail::FormatBytes(chain[5]->Hash().View().first(4), 'x'),
                        common::detail::FormatBytes(chain[7]->Hash().View().first(4), 'x'),
                        common::detail::FormatBytes(chain[7]->ParentHash().View().first(4), 'x')));
  EXPECT_TRUE(Logged("Non contiguous block insert"));
  EXPECT_EQ(bc_->CurrentBlock()->NumberU64(), 0u);
  EXPECT_EQ(bc_->GetBlockByHash(chain[4]->Hash()), nullptr);
}

TEST_F(InsertTest, AnExtensionIsExecutedAndBecomesTheHead) {
  auto chain = Make(*maker_.Genesis(), 6, 2);
  common::chan::Chan<ChainEvent> events(16);
  auto sub = bc_->SubscribeChainEvent(&events);
  auto [index, err] = bc_->InsertChain(common::Background(), chain);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(index, 0u);
  EXPECT_EQ(bc_->CurrentBlock()->Hash(), chain.back()->Hash());
  EXPECT_EQ(bc_->CommittedBlock()->Hash(), chain.back()->Hash());
  auto [tds, terr] = bc_->GetTrieDbState();
  ASSERT_NE(tds, nullptr);
  EXPECT_EQ(tds->LastRoot(), chain.back()->Root());
  EXPECT_EQ(events.Len(), chain.size());  // one per written block, in order
  ChainEvent first;
  ASSERT_EQ(events.TryRecv(&first), common::chan::Status::kOk);
  EXPECT_EQ(first.Block->NumberU64(), 1u);

  // Known blocks at or below the head are skipped.
  log::Root().SetHandler(capture_.Handler());
  auto [i2, e2] = bc_->InsertChain(common::Background(), Blocks{chain[2], chain[3]});
  EXPECT_FALSE(e2) << e2.Message();
  EXPECT_EQ(bc_->CurrentBlock()->Hash(), chain.back()->Hash());
}

TEST_F(InsertTest, EqualTotalDifficultyIsOnlyStored) {
  auto main = Make(*maker_.Genesis(), 3, 3);
  ASSERT_FALSE(bc_->InsertChain(common::Background(), main).second);
  // A sibling branch of the same length and difficulties: equal TD.
  auto side = Make(*maker_.Genesis(), 3, 4);
  ASSERT_EQ(side.back()->Difficulty() + side[1]->Difficulty() + side[0]->Difficulty(),
            main.back()->Difficulty() + main[1]->Difficulty() + main[0]->Difficulty());
  log::Root().SetHandler(capture_.Handler());
  auto [index, err] = bc_->InsertChain(common::Background(), side);
  EXPECT_FALSE(err) << err.Message();
  EXPECT_TRUE(Logged("Ignoring the chain segment because of insufficient difficulty"));
  EXPECT_EQ(bc_->CurrentBlock()->Hash(), main.back()->Hash());
  EXPECT_NE(bc_->GetBlock(side.back()->Hash(), 3), nullptr);  // stored
  EXPECT_TRUE(bc_->GetTd(side.back()->Hash(), 3).has_value());
}

TEST_F(InsertTest, ALongerSideBranchIsExecutedFromTheForkPoint) {
  auto main = Make(*maker_.Genesis(), 5, 5);
  ASSERT_FALSE(bc_->InsertChain(common::Background(), main).second);
  // Side branch from block 2: first store 3 blocks (equal TD), then extend it.
  auto side = Make(*main[1], 3, 6);
  ASSERT_FALSE(bc_->InsertChain(common::Background(), side).second);
  EXPECT_EQ(bc_->CurrentBlock()->Hash(), main.back()->Hash());
  auto more = Make(*side.back(), 2, 7);
  common::chan::Chan<ChainSideEvent> sides(16);
  auto sub = bc_->SubscribeChainSideEvent(&sides);
  log::Root().SetHandler(capture_.Handler());
  auto [index, err] = bc_->InsertChain(common::Background(), more);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_TRUE(Logged("Chain segment's parent not on canonical hash, adding to pre-blocks"));
  EXPECT_TRUE(Logged("Rewinding from"));
  // Unwinding to the fork point drops blocks 3 to 5 and adds none.
  EXPECT_TRUE(Logged("Impossible reorg, please file an issue"));
  EXPECT_EQ(bc_->CurrentBlock()->Hash(), more.back()->Hash());
  EXPECT_EQ(bc_->GetTrieDbState().first->LastRoot(), more.back()->Root());
  EXPECT_EQ(rawdb::ReadCanonicalHash(bc_->ChainDb(), 3), side[0]->Hash());
  EXPECT_EQ(rawdb::ReadCanonicalHash(bc_->ChainDb(), 7), more.back()->Hash());
  EXPECT_EQ(sides.Len(), 3u);  // blocks 3, 4, 5 of the old branch
  ChainSideEvent lowest;
  ASSERT_EQ(sides.TryRecv(&lowest), common::chan::Status::kOk);
  EXPECT_EQ(lowest.Block->NumberU64(), 3u);
}

// Under Frontier rules blocks ten seconds apart all get the same difficulty,
// so a side branch as long as the canonical one ties with it.
TEST(InsertSideBranchTest, AFailedSegmentLeavesTheOldHeadAndItsState) {
  testutil::InTempFolder cwd;
  auto frontier = std::make_shared<params::ChainConfig>();
  frontier->ChainID = BigInt(1);
  frontier->Ethash = params::EthashConfig{};
  testing::ChainMaker maker(testing::FundedGenesis(frontier));
  auto main = maker.Generate(*maker.Genesis(), 4, testing::RandomWorkload(21)).first;
  auto side = maker.Generate(*main[1], 2, testing::RandomWorkload(22)).first;  // 3' and 4'
  ASSERT_EQ(main.size(), 4u);
  ASSERT_EQ(side.size(), 2u);
  ASSERT_EQ(side[0]->Difficulty(), main[2]->Difficulty());
  ASSERT_EQ(side[1]->Difficulty(), main[3]->Difficulty());
  // 5' on 4': either its body is refused (its parent as uncle) or its
  // execution is (a wrong state root).
  auto withUncle =
      maker.Generate(*side[1], 1, [&](testing::BlockGen& g) { g.AddUncle(side[1]->Header()); })
          .first;
  auto good = maker.Generate(*side[1], 1, nullptr).first;
  auto fifth = maker.Generate(*main[3], 1, testing::RandomWorkload(23)).first;
  auto header = good[0]->Header();
  header.Root = common::HexToHash("0x01");
  struct Case {
    const char* name;
    std::shared_ptr<Block> fifth;
    const char* error;
  };
  for (const Case& c : {Case{"invalid uncle", withUncle[0], "uncle is ancestor"},
                        Case{"wrong root", good[0]->WithSeal(header), "invalid merkle root"}}) {
    SCOPED_TRACE(c.name);
    auto db = ethdb::NewMemDatabase();
    maker.GenesisSpec().MustCommit(*db);
    auto engine = consensus::ethash::NewFaker();
    auto [bc, err] = NewBlockChain(*db, nullptr, *frontier, *engine, vm::Config{});
    ASSERT_FALSE(err) << err.Message();
    bc->SetUnixClock([] { return uint64_t{2000000000}; });
    ASSERT_FALSE(bc->InsertChain(common::Background(), main).second);
    ASSERT_FALSE(bc->InsertChain(common::Background(), side).second);  // stored only
    ASSERT_EQ(bc->CurrentBlock()->Hash(), main[3]->Hash());

    common::chan::Chan<ChainEvent> chainEvents(16);
    common::chan::Chan<ChainSideEvent> sideEvents(16);
    auto subChain = bc->SubscribeChainEvent(&chainEvents);
    auto subSide = bc->SubscribeChainSideEvent(&sideEvents);
    auto [index, ierr] = bc->InsertChain(common::Background(), Blocks{c.fifth});
    EXPECT_EQ(index, 0u);
    EXPECT_NE(ierr.Message().find(c.error), std::string::npos) << ierr.Message();
    EXPECT_EQ(bc->CurrentBlock()->Hash(), main[3]->Hash());
    EXPECT_EQ(bc->CommittedBlock()->Hash(), main[3]->Hash());
    EXPECT_EQ(bc->CurrentHeader()->Hash(), main[3]->Hash());
    EXPECT_EQ(bc->CurrentFastBlock()->Hash(), main[3]->Hash());
    // Nothing announced a branch that never won.
    EXPECT_EQ(chainEvents.Len(), 0u);
    EXPECT_EQ(sideEvents.Len(), 0u);
    for (uint64_t n = 1; n <= 4; ++n)
      EXPECT_EQ(rawdb::ReadCanonicalHash(bc->ChainDb(), n), main[n - 1]->Hash()) << n;
    // Nothing of the pre-blocks is pending: the batch holds no writes, and
    // the state read back is block 4's.
    EXPECT_EQ(bc->ChainDb().BatchSize(), 0u);
    auto [tds, terr] = bc->GetTrieDbState();
    ASSERT_NE(tds, nullptr);
    EXPECT_EQ(tds->LastRoot(), main[3]->Root());

    // Opened again, the chain stands at 4 and block 5 executes on 4's
    // state (its root is checked).
    bc->Stop();
    bc.reset();
    auto [again, aerr] = NewBlockChain(*db, nullptr, *frontier, *engine, vm::Config{});
    ASSERT_FALSE(aerr) << aerr.Message();
    again->SetUnixClock([] { return uint64_t{2000000000}; });
    EXPECT_EQ(again->CurrentBlock()->Hash(), main[3]->Hash());
    auto [ni, nerr] = again->InsertChain(common::Background(), fifth);
    EXPECT_FALSE(nerr) << nerr.Message();
    EXPECT_EQ(again->CurrentBlock()->Hash(), fifth[0]->Hash());
    again->Stop();
  }
}

// A chain database over a store in memory whose writes the test can make
// fail, so that any commit of the manager's batch fails.
class FailingStore {
 public:
  FailingStore() {
    birch::Options o;
    o.MemOnly = true;
    o.Files = &files_;
    auto [store, err] = birch::DB::Open("in-memory", 0600, &o);
    EXPECT_FALSE(err) << err.Message();
    EXPECT_FALSE(store->Update([](birch::Tx& tx) -> Error {
      for (std::string_view name : common::dbutils::Buckets) {
        if (auto [b, berr] = ethdb::store::Ensure(tx, common::dbutils::NameBytes(name)); berr)
          return berr;
      }
      return Error();
    }));
    db_ = std::make_unique<ethdb::BirchDatabase>(std::move(store), "failing");
  }
  ethdb::BirchDatabase& db() { return *db_; }
  void FailWrites(bool on) {
    static constexpr common::errors::FixedError kErrDisk{"disk gone"};
    if (on)
      files_.hooks.writeAt = [](birch::File&, birch::ByteView, uint64_t) {
        return Error(kErrDisk);
      };
    else
      files_.hooks.writeAt = nullptr;
  }

 private:
  birch::testing::FaultFiles files_{birch::MemoryFiles()};  // outlives the store
  std::unique_ptr<ethdb::BirchDatabase> db_;
};

// Each way out of an insertion after the state changed (a failed commit of
// the segment, a failed commit before rewinding to a side branch, a failed
// write of a block) rolls the batch back, drops the trie-backed state and
// leaves the committed head as the head; the same segment then goes in.
TEST_F(InsertTest, FailuresAfterTheStateChangedPutTheCommittedHeadBack) {
  auto main = Make(*maker_.Genesis(), 5, 31);
  auto side = Make(*main[1], 3, 32);  // equal total difficulty: only stored
  auto more = Make(*side.back(), 2, 33);
  auto next = Make(*main.back(), 2, 34);
  auto [canceled, cancel] = common::WithCancel(common::Background());
  cancel();
  struct Case {
    const char* name;
    std::vector<Blocks> before;  // inserted first
    Blocks segment;
    common::Context ctx;
    bool failWrites;
    const char* error;
    const char* logged;
  } cases[] = {
      {"the segment's commit",
       {main},
       next,
       common::Background(),
       true,
       "db.MultiPut failed: disk gone",
       "Could not commit chainDb"},
      {"the commit before rewinding",
       {main, side},
       more,
       common::Background(),
       true,
       "db.MultiPut failed: disk gone",
       "Could not commit chainDb before rewinding"},
      {"the write of a block", {main}, next, canceled, false, "context canceled", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FailingStore store;
    maker_.GenesisSpec().MustCommit(store.db());
    auto engine = consensus::ethash::NewFaker();
    auto [bc, err] = NewBlockChain(store.db(), nullptr, *config_, *engine, vm::Config{});
    ASSERT_FALSE(err) << err.Message();
    bc->SetUnixClock([this] { return now_.load(); });
    for (const Blocks& b : c.before) ASSERT_FALSE(bc->InsertChain(common::Background(), b).second);
    const auto head = bc->CurrentBlock();

    log::testing::Capture capture;
    log::Root().SetHandler(capture.Handler());
    store.FailWrites(c.failWrites);
    auto [index, ierr] = bc->InsertChain(c.ctx, c.segment);
    store.FailWrites(false);
    log::Root().SetHandler(log::DiscardHandler());
    EXPECT_EQ(ierr.Message(), c.error);
    if (c.logged) {
      auto records = capture.Records();
      EXPECT_TRUE(std::any_of(records.begin(), records.end(),
                              [&](const auto& r) { return r.msg == c.logged; }));
    }
    EXPECT_EQ(bc->CurrentBlock()->Hash(), head->Hash());
    EXPECT_EQ(bc->CommittedBlock()->Hash(), head->Hash());
    EXPECT_EQ(bc->ChainDb().BatchSize(), 0u);
    auto [tds, terr] = bc->GetTrieDbState();
    ASSERT_NE(tds, nullptr);
    EXPECT_EQ(tds->LastRoot(), head->Root()) << "the state was rebuilt at the head";

    for (const Blocks& b : c.before) ASSERT_FALSE(bc->InsertChain(common::Background(), b).second);
    auto [ri, rerr] = bc->InsertChain(common::Background(), c.segment);
    EXPECT_FALSE(rerr) << rerr.Message();
    EXPECT_EQ(bc->CurrentBlock()->Hash(), c.segment.back()->Hash());
    bc->Stop();
  }
}

TEST_F(InsertTest, FutureBlocksAreQueuedUpToThirtySecondsAhead) {
  // Blocks 10 seconds apart; the header check lets a block be 15 seconds
  // ahead, the manager's window 30. The first block's verdict decides the
  // segment's difficulty and is not queued, so the late blocks come after it.
  struct Case {
    uint64_t lastAhead;
    size_t failIndex;  // 0: nothing fails
  };
  for (const Case& c : {Case{30, 0}, Case{31, 4}}) {
    struct Fresh : InsertTest {
      void TestBody() override {}
    } f;
    auto chain = f.Make(*f.maker_.Genesis(), 5, 8);
    const int64_t now = static_cast<int64_t>(chain[4]->Time() - c.lastAhead);
    f.engine_->SetWallClockForTest([now] { return now; });
    f.now_ = static_cast<uint64_t>(now);
    auto [index, err] = f.bc_->InsertChain(common::Background(), chain);
    if (c.failIndex == 0) {
      EXPECT_FALSE(err) << err.Message();
      EXPECT_EQ(f.bc_->CurrentBlock()->Hash(), chain[2]->Hash());  // 3 and 4 queued
      // Once their time has come, the future-block step inserts them.
      f.engine_->SetWallClockForTest([t = static_cast<int64_t>(chain[4]->Time())] { return t; });
      f.now_ = chain[4]->Time();
      f.bc_->procFutureBlocks();
      EXPECT_EQ(f.bc_->CurrentBlock()->Hash(), chain[4]->Hash());
    } else {
      EXPECT_EQ(index, c.failIndex);
      EXPECT_EQ(err.Message(), fmt::format("future block: {} > {}", chain[4]->Time(), now + 30));
    }
  }
}

TEST_F(InsertTest, TheProgressLineShowsAgeOnlyForOldBlocks) {
  for (uint64_t late : {uint64_t{0}, uint64_t{61}}) {
    struct Fresh : InsertTest {
      void TestBody() override {}
    } f;
    auto chain = f.Make(*f.maker_.Genesis(), 2, 15);
    const int64_t t = static_cast<int64_t>(chain[1]->Time());
    f.engine_->SetWallClockForTest([t] { return t; });
    f.now_ = chain[1]->Time() + late;
    log::Root().SetHandler(f.capture_.Handler());
    ASSERT_FALSE(f.bc_->InsertChain(common::Background(), chain).second);
    log::Root().SetHandler(log::DiscardHandler());
    std::vector<std::string> keys;
    for (const auto& r : f.capture_.Records()) {
      if (r.msg != "Imported new chain segment") continue;
      for (size_t i = 0; i < r.ctx.size(); i += 2)
        keys.push_back(std::get<std::string>(r.ctx[i].storage()));
    }
    std::vector<std::string> want{"blocks", "txs",    "mgas", "elapsed",
                                  "mgasps", "number", "hash", "batch"};
    if (late > 60) want.push_back("age");
    EXPECT_EQ(keys, want) << late;
  }
}

TEST_F(InsertTest, ABadBlockIsReportedAndTheHeadStays) {
  auto chain = Make(*maker_.Genesis(), 3, 9);
  ASSERT_FALSE(bc_->InsertChain(common::Background(), Blocks{chain[0]}).second);
  // Block 2 with a wrong state root fails after execution.
  auto header = chain[1]->Header();
  header.Root = common::HexToHash("0x01");
  auto bad = chain[1]->WithSeal(header);
  log::Root().SetHandler(capture_.Handler());
  auto [index, err] = bc_->InsertChain(common::Background(), Blocks{bad});
  EXPECT_EQ(index, 0u);
  EXPECT_NE(err.Message().find("invalid merkle root"), std::string::npos) << err.Message();
  EXPECT_EQ(bc_->CurrentBlock()->Hash(), chain[0]->Hash());
  auto bads = bc_->BadBlocks();
  ASSERT_EQ(bads.size(), 1u);
  EXPECT_EQ(bads[0]->Hash(), bad->Hash());
  bool reported = false;
  for (const auto& r : capture_.Records())
    if (r.msg.find("########## BAD BLOCK #########") != std::string::npos) reported = true;
  EXPECT_TRUE(reported);
  // The chain goes on with the good block.
  ASSERT_FALSE(bc_->InsertChain(common::Background(), Blocks{chain[1], chain[2]}).second);
  EXPECT_EQ(bc_->CurrentBlock()->Hash(), chain[2]->Hash());
}

// Before any commit of the manager's own, the head it loaded is the one a
// failure goes back to: the blocks before the bad one were rolled back
// with it, and insertion takes them again.
TEST_F(InsertTest, AFailedFirstSegmentPutsTheLoadedHeadBack) {
  auto chain = Make(*maker_.Genesis(), 3, 10);
  auto header = chain[2]->Header();
  header.Root = common::HexToHash("0x01");
  auto [index, err] =
      bc_->InsertChain(common::Background(), Blocks{chain[0], chain[1], chain[2]->WithSeal(header)});
  EXPECT_EQ(index, 2u);
  EXPECT_TRUE(err);
  EXPECT_EQ(bc_->CurrentBlock()->Hash(), maker_.Genesis()->Hash());
  EXPECT_EQ(rawdb::ReadHeadBlockHash(*db_), maker_.Genesis()->Hash());
  ASSERT_FALSE(bc_->InsertChain(common::Background(), Blocks{chain[0], chain[1]}).second);
  EXPECT_EQ(rawdb::ReadHeadBlockHash(*db_), chain[1]->Hash());
}

TEST_F(InsertTest, BadBlocksKeepTheLastTenOldestFirst) {
  auto chain = Make(*maker_.Genesis(), 12, 10);
  for (const auto& b : chain) bc_->addBadBlock(b);
  auto bads = bc_->BadBlocks();
  ASSERT_EQ(bads.size(), 10u);
  EXPECT_EQ(bads.front()->NumberU64(), 3u);
  EXPECT_EQ(bads.back()->NumberU64(), 12u);
}

TEST_F(InsertTest, ReportBlockLayout) {
  auto chain = Make(*maker_.Genesis(), 1, 11);
  log::Root().SetHandler(capture_.Handler());
  bc_->reportBlock(chain[0], {}, Error(consensus::ErrUnknownAncestor));
  auto recs = capture_.Records();
  ASSERT_FALSE(recs.empty());
  const std::string& msg = recs.back().msg;
  std::string want = fmt::format(
      "\n########## BAD BLOCK #########\nChain config: {}\n\nNumber: 1\n"
      "Hash: 0x{:x}\n\n\nError: unknown ancestor\nCallers: ",
      config_->String(), chain[0]->Hash());
  EXPECT_EQ(msg.substr(0, want.size()), want);
  EXPECT_TRUE(msg.ends_with("]\n##############################\n"));
}

TEST_F(InsertTest, WritingABlockWithAnUnknownParentWritesNothing) {
  auto chain = Make(*maker_.Genesis(), 2, 12);
  auto [status, err] =
      bc_->WriteBlockWithState(common::Background(), chain[1], {}, {}, nullptr, nullptr, false);
  EXPECT_EQ(status, WriteStatus::NonStatTy);
  EXPECT_EQ(err, Error(consensus::ErrUnknownAncestor));
  EXPECT_EQ(bc_->GetBlockByHash(chain[1]->Hash()), nullptr);
}

TEST_F(InsertTest, PostChainEventsSendsAnEmptyLogListOnlyWhenGiven) {
  common::chan::Chan<LogsEvent> logs(4);
  auto sub = bc_->SubscribeLogsEvent(&logs);
  bc_->PostChainEvents({}, std::nullopt);
  EXPECT_EQ(logs.Len(), 0u);
  bc_->PostChainEvents({}, LogsEvent{});
  EXPECT_EQ(logs.Len(), 1u);
}

TEST_F(InsertTest, ARewindReorgDeletesTheCanonicalHashesAbove) {
  auto chain = Make(*maker_.Genesis(), 4, 13);
  ASSERT_FALSE(bc_->InsertChain(common::Background(), chain).second);
  log::Root().SetHandler(capture_.Handler());
  {
    // reorg expects the chain lock held by its caller; nothing else runs.
    ASSERT_FALSE(bc_->reorg(bc_->CurrentBlock(), chain[1]));
  }
  EXPECT_TRUE(Logged("Impossible reorg, please file an issue"));
  EXPECT_EQ(bc_->CurrentBlock()->Hash(), chain[1]->Hash());
  EXPECT_EQ(rawdb::ReadCanonicalHash(bc_->ChainDb(), 3), Hash());
  EXPECT_EQ(rawdb::ReadCanonicalHash(bc_->ChainDb(), 4), Hash());
}

TEST_F(InsertTest, ReorgsAboveSixtyThreeDroppedBlocksAreLarge) {
  struct Case {
    size_t dropped;
    log::Lvl lvl;
    const char* msg;
  };
  for (const Case& c : {Case{63, log::LvlInfo, "Chain reorg detected"},
                        Case{64, log::LvlWarn, "Large chain reorg detected"}}) {
    struct Fresh : InsertTest {
      void TestBody() override {}
    } fresh;  // a new chain per case
    auto [old, e1] = fresh.maker_.Generate(*fresh.maker_.Genesis(), c.dropped, nullptr);
    auto [neu, e2] =
        fresh.maker_.Generate(*fresh.maker_.Genesis(), c.dropped - 1, [](testing::BlockGen& g) {
          g.SetExtra({1});  // another branch
        });
    ASSERT_FALSE(fresh.bc_->InsertChain(common::Background(), old).second);
    ASSERT_FALSE(fresh.bc_->InsertChain(common::Background(), neu).second);  // stored only
    log::Root().SetHandler(fresh.capture_.Handler());
    ASSERT_FALSE(fresh.bc_->reorg(fresh.bc_->CurrentBlock(), neu.back()));
    bool seen = false;
    for (const auto& r : fresh.capture_.Records())
      if (r.msg == c.msg && r.lvl == c.lvl) seen = true;
    EXPECT_TRUE(seen) << c.dropped;
    EXPECT_EQ(fresh.bc_->CurrentBlock()->Hash(), neu.back()->Hash());
    EXPECT_EQ(rawdb::ReadCanonicalHash(fresh.bc_->ChainDb(), c.dropped), Hash());
  }
}

TEST_F(InsertTest, HeadersAfterStopAreRefused) {
  auto chain = Make(*maker_.Genesis(), 2, 14);
  bc_->waitJobs();
  // The job is refused once the header checks pass (no headers here); with
  // headers, the header chain's own interrupt check answers first.
  auto [index, err] = bc_->InsertHeaderChain({}, 1);
  EXPECT_EQ(index, 0u);
  EXPECT_EQ(err.Message(), "blockchain is stopped");
  std::vector<types::Header> headers{chain[0]->Header(), chain[1]->Header()};
  EXPECT_EQ(bc_->InsertHeaderChain(headers, 1).second.Message(), "aborted");
}

}  // namespace
}  // namespace state::core
