/*
 * Exercises BlockChain end to end on an in-memory database: opening, cached reads, head changes,
 * export, future blocks and shutdown. TestChain writes a linear chain directly into the database,
 * Open builds a BlockChain on it with a fake consensus engine, and the tests compare the answers
 * with the blocks kept in memory and with captured log messages. Each test declares its TestChain
 * before the BlockChain opened on it, so the database is destroyed last. Tests that check log
 * messages must install the capture handler before the action that logs them.
 */
#include "core/blockchain.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/dbutils/buckets.h"
#include "consensus/fake_engine_testing.h"
#include "core/rawdb/accessors_chain.h"
#include "ethdb/birch_database.h"
#include "log/logger.h"
#include "log/testing.h"
#include "metrics/thread.h"
#include "params/networks.h"
#include "rlp/io.h"
#include "rlp/stream.h"
#include "testutil/watchdog.h"
#include "trie/constants.h"

namespace state::core {
namespace {

using common::Hash;
using common::errors::Error;
using common::math::BigInt;
using types::Block;
using types::Header;

// A chain of empty blocks written straight through the chain accessors, with
// the three head markers on the last block.
struct TestChain {
  std::unique_ptr<ethdb::BirchDatabase> db = ethdb::NewMemDatabase();
  // Indexed by block number: blocks[0] is the genesis, present here even when it was not written
  // to the database.
  std::vector<std::shared_ptr<Block>> blocks;

  // Writes blocks 0 to n, n + 1 in all. With writeGenesis false, neither the genesis nor the head
  // markers are stored, so n = 0 leaves the database without any block.
  explicit TestChain(size_t n, bool writeGenesis = true) {
    Header g;
    g.Number = BigInt(0);
    g.Difficulty = BigInt(131072);
    g.GasLimit = 5000;
    g.Root = trie::EmptyRoot;
    g.UncleHash = types::EmptyUncleHash;
    g.TxHash = types::EmptyRootHash;
    g.ReceiptHash = types::EmptyRootHash;
    blocks.push_back(types::NewBlockWithHeader(g));
    BigInt td = *g.Difficulty;
    if (writeGenesis) write(blocks[0], td);
    for (size_t i = 1; i <= n; ++i) {
      // Starting from the parent's header carries over the gas limit and the empty roots, so all
      // blocks share one state root and need no execution.
      Header h = blocks.back()->Header();
      h.ParentHash = blocks.back()->Hash();
      h.Number = BigInt(static_cast<uint64_t>(i));
      h.Difficulty = BigInt(1000);
      h.Time = i * 10;
      blocks.push_back(types::NewBlockWithHeader(h));
      // The total includes the genesis: 131072 for block 0, 132072 for block 1, 133072 for block
      // 2.
      td += *h.Difficulty;
      write(blocks.back(), td);
    }
    if (writeGenesis) {
      rawdb::WriteHeadBlockHash(*db, blocks.back()->Hash());
      rawdb::WriteHeadHeaderHash(*db, blocks.back()->Hash());
      rawdb::WriteHeadFastBlockHash(*db, blocks.back()->Hash());
    }
  }
  // Stores the three records that make a block part of the canonical chain: the block itself, its
  // total difficulty, and the hash under its number.
  void write(const std::shared_ptr<Block>& b, const BigInt& td) {
    rawdb::WriteBlock(common::Background(), *db, *b);
    rawdb::WriteTd(*db, b->Hash(), b->NumberU64(), td);
    rawdb::WriteCanonicalHash(*db, b->Hash(), b->NumberU64());
  }
};

class BlockChainTest : public ::testing::Test {
 protected:
  // The root logger outlives the test while capture_ does not, so the capture handler is replaced
  // before the fixture is destroyed.
  void TearDown() override { log::Root().SetHandler(log::DiscardHandler()); }

  // A failed open is recorded but does not end the test, so the result can be null. The move is
  // explicit because bc names a member of the returned pair and a unique_ptr cannot be copied.
  std::unique_ptr<BlockChain> Open(TestChain& chain, const CacheConfig* cc = nullptr) {
    auto [bc, err] = NewBlockChain(*chain.db, cc, params::AllEthashProtocolChanges(), engine_,
                                   vm::Config{});
    EXPECT_FALSE(err) << err.Message();
    return std::move(bc);
  }
  std::vector<std::string> Messages() {
    std::vector<std::string> out;
    for (const auto& r : capture_.Records()) out.push_back(r.msg);
    return out;
  }
  // Compares the whole message, and looks through everything captured so far in the test, not just
  // the latest action.
  bool Logged(const std::string& m) {
    auto msgs = Messages();
    return std::find(msgs.begin(), msgs.end(), m) != msgs.end();
  }

  consensus::testing::FakeEngine engine_;
  log::testing::Capture capture_;
};

TEST_F(BlockChainTest, OpensAtTheStoredHeads) {
  TestChain chain(3);
  // Installed before Open, since the "Loaded" messages are written while the chain is being
  // constructed.
  log::Root().SetHandler(capture_.Handler());
  auto bc = Open(chain);
  ASSERT_NE(bc, nullptr);
  EXPECT_EQ(bc->CurrentBlock()->Hash(), chain.blocks[3]->Hash());
  EXPECT_EQ(bc->CurrentFastBlock()->Hash(), chain.blocks[3]->Hash());
  EXPECT_EQ(bc->CurrentHeader()->Hash(), chain.blocks[3]->Hash());
  EXPECT_EQ(bc->Genesis()->Hash(), chain.blocks[0]->Hash());
  for (const char* m : {"Loaded most recent local header", "Loaded most recent local full block",
                        "Loaded most recent local fast block"})
    EXPECT_TRUE(Logged(m)) << m;
  for (const auto& r : capture_.Records()) {
    if (r.msg != "Loaded most recent local header") continue;
    std::vector<std::string> keys;
    // The context alternates keys and values, so steps of two pick out the keys; the order they
    // were logged in is part of the check.
    for (size_t i = 0; i < r.ctx.size(); i += 2) keys.push_back(std::get<std::string>(r.ctx[i].storage()));
    EXPECT_EQ(keys, (std::vector<std::string>{"number", "hash", "td", "age"}));
  }
  // Defaults: lookups and preimages written, receipts not, no pruner.
  EXPECT_FALSE(bc->ReceiptsEnabled());
  EXPECT_TRUE(bc->TxLookupIndexEnabled());
  EXPECT_TRUE(bc->PreimagesEnabled());
  EXPECT_FALSE(bc->PrunerRunning());
  EXPECT_EQ(DefaultCacheConfig().TrieTimeLimit, std::chrono::minutes(5));
}

TEST_F(BlockChainTest, NoGenesisAndAPrunerAreRefusedWithoutAThread) {
  TestChain empty(0, /*writeGenesis=*/false);
  // Counted before both refused openings and compared after them: a constructor that fails must
  // not have started a thread.
  int64_t threads = metrics::ThreadsCreated();
  auto [bc, err] =
      NewBlockChain(*empty.db, nullptr, params::AllEthashProtocolChanges(), engine_, vm::Config{});
  EXPECT_EQ(bc, nullptr);
  EXPECT_EQ(err, Error(ErrNoGenesis));
  EXPECT_EQ(err.Message(), "genesis not found in chain");

  // Pruning on with the defaults' BlocksToPrune of 0: the pruner refuses.
  TestChain chain(1);
  // Disabled is the only field changed, so the block count and timeout keep their default of 0,
  // which the expected error text quotes.
  CacheConfig pruning = DefaultCacheConfig();
  pruning.Disabled = false;
  log::Root().SetHandler(capture_.Handler());
  auto [bc2, err2] =
      NewBlockChain(*chain.db, &pruning, params::AllEthashProtocolChanges(), engine_, vm::Config{});
  EXPECT_EQ(bc2, nullptr);
  EXPECT_EQ(err2.Message(), "incorrect config BlocksToPrune - 0, PruneTimeout - 0");
  EXPECT_TRUE(Logged("Pruner init error"));
  EXPECT_EQ(metrics::ThreadsCreated(), threads);
}

TEST_F(BlockChainTest, PruningOnStartsThePrunerAndStopEndsIt) {
  TestChain chain(1);
  CacheConfig pruning = DefaultCacheConfig();
  pruning.Disabled = false;
  pruning.BlocksToPrune = 100;
  pruning.PruneTimeout = std::chrono::seconds(1);
  auto* clock = new common::mclock::ManualClock();  // timer threads may outlive the test
  log::Root().SetHandler(capture_.Handler());
  auto [bc, err] = NewBlockChain(*chain.db, &pruning, params::AllEthashProtocolChanges(), engine_,
                                 vm::Config{}, nullptr, clock);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_TRUE(bc->PrunerRunning());
  EXPECT_TRUE(Logged("Pruner started"));
  bc->Stop();
  EXPECT_FALSE(bc->PrunerRunning());
  EXPECT_TRUE(Logged("Pruning stopped"));
  // The loop saved the number it had reached, in the given database.
  const auto key = ethdb::AsBytes(common::dbutils::LastPrunedBlockKey);
  // The clock is not advanced in this test, so the number reached is still 0, stored as eight zero
  // bytes. The same bytes serve as bucket name and as key.
  EXPECT_EQ(chain.db->Get(key, key).first, ethdb::Bytes(8, 0));
}

TEST_F(BlockChainTest, MissingOrDanglingHeadsResetToTheGenesis) {
  // Two ways to lose the head: the marker is deleted, or it names a hash for which no block was
  // written. Each round builds a fresh chain, and both must end at the genesis.
  for (bool dangling : {false, true}) {
    TestChain chain(2);
    if (dangling)
      rawdb::WriteHeadBlockHash(*chain.db, common::HexToHash("0x1234"));
    else
      ASSERT_FALSE(chain.db->Delete(ethdb::AsBytes(common::dbutils::HeadBlockKey),
                                    ethdb::AsBytes(common::dbutils::HeadBlockKey)));
    // A reset that kept looking for a usable head could run on without end; the watchdog puts a
    // limit of 20 seconds on it.
    testutil::Watchdog watchdog("the reset from missing heads", std::chrono::seconds(20));
    log::Root().SetHandler(capture_.Handler());
    auto bc = Open(chain);
    ASSERT_NE(bc, nullptr);
    // The capture still holds the first round's messages in the second, but each round expects a
    // different text, so an old record cannot satisfy the check.
    EXPECT_TRUE(Logged(dangling ? "Head block missing, resetting chain"
                                : "Empty database, resetting chain"));
    const auto& genesis = chain.blocks[0];
    EXPECT_EQ(bc->CurrentBlock()->Hash(), genesis->Hash());
    EXPECT_EQ(bc->CurrentFastBlock()->Hash(), genesis->Hash());
    EXPECT_EQ(bc->CurrentHeader()->Hash(), genesis->Hash());
    // The database is checked as well as the heads in memory, because a reset that changed only
    // one of them would not survive the next opening.
    EXPECT_EQ(rawdb::ReadHeadBlockHash(bc->ChainDb()), genesis->Hash());
    EXPECT_EQ(rawdb::ReadCanonicalHash(bc->ChainDb(), 0), genesis->Hash());
    // The genesis has no ancestors, so its total difficulty equals its own difficulty, 131072.
    EXPECT_EQ(*bc->GetTd(genesis->Hash(), 0), genesis->Difficulty());
  }
}

TEST_F(BlockChainTest, TrieStateIsReusedOnlyForTheSameRootAndNumber) {
  TestChain chain(2);
  auto bc = Open(chain);
  auto [held, err] = bc->GetTrieDbState();
  ASSERT_FALSE(err);
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held->GetBlockNr(), 2u);
  // All blocks here have the empty root, so the number decides: 2 matches the held state and gives
  // the same object, while 1 gives another one with the same root.
  EXPECT_EQ(bc->GetTrieDbStateByBlock(trie::EmptyRoot, 2).first, held);
  auto other = bc->GetTrieDbStateByBlock(trie::EmptyRoot, 1).first;
  EXPECT_NE(other, held);
  EXPECT_EQ(bc->GetTrieDbState().first, held);  // still held
}

TEST_F(BlockChainTest, OnlyATwentyBytePreimageIsAnAddress) {
  TestChain chain(0);
  auto addr = common::HexToAddress("0x00000000000000000000000000000000000000ab");
  // The keys are arbitrary rather than real hashes of the values. The first maps to 20 bytes, the
  // second to 32, and 0x03, tried below, is not stored; the last two must give the same error.
  Hash addrKey = common::HexToHash("0x01"), longKey = common::HexToHash("0x02");
  ASSERT_FALSE(chain.db->Put(ethdb::AsBytes(common::dbutils::PreimagePrefix), addrKey.View(),
                             addr.View()));
  ASSERT_FALSE(chain.db->Put(ethdb::AsBytes(common::dbutils::PreimagePrefix), longKey.View(),
                             longKey.View()));
  auto bc = Open(chain);
  EXPECT_EQ(bc->GetAddressFromItsHash(addrKey), std::make_pair(addr, Error()));
  for (const Hash& h : {longKey, common::HexToHash("0x03")}) {
    auto [a, err] = bc->GetAddressFromItsHash(h);
    EXPECT_EQ(a, common::Address());
    EXPECT_EQ(err.Message(), "data not found");
  }
}

TEST_F(BlockChainTest, CachedReadsNeedNoDatabase) {
  TestChain chain(3);
  auto bc = Open(chain);
  const auto& b2 = chain.blocks[2];
  // These three reads fill the block, body and encoded-body caches that the rest of the test
  // depends on.
  ASSERT_NE(bc->GetBlockByNumber(2), nullptr);
  ASSERT_NE(bc->GetBody(b2->Hash()), nullptr);
  ASSERT_FALSE(bc->GetBodyRLP(b2->Hash()).empty());
  // Remove the block's header and body: only the caches still have them.
  rawdb::DeleteHeader(*chain.db, b2->Hash(), 2);
  // The deletes go straight to the database, so the chain is not told and its caches stay filled.
  rawdb::DeleteBody(*chain.db, b2->Hash(), 2);
  // Compares pointers, so both lookups have to return the one cached object and not two equal
  // copies.
  EXPECT_EQ(bc->GetBlockByNumber(2), bc->GetBlock(b2->Hash(), 2));
  EXPECT_NE(bc->GetBlock(b2->Hash(), 2), nullptr);
  EXPECT_TRUE(bc->HasBlock(b2->Hash(), 2));
  EXPECT_FALSE(bc->GetBodyRLP(b2->Hash()).empty());
  EXPECT_EQ(bc->GetBlock(chain.blocks[1]->Hash(), 2), nullptr);  // wrong number, not cached
  EXPECT_EQ(bc->GetBlockByNumber(4), nullptr);
  // An unknown hash gives an empty body and caches nothing.
  EXPECT_TRUE(bc->GetBodyRLP(common::HexToHash("0x77")).empty());
  // The hash has no block number in the database, so the result is null and not an empty list.
  EXPECT_EQ(bc->GetReceiptsByHash(common::HexToHash("0x77")), nullptr);
}

TEST_F(BlockChainTest, SetHeadMovesTheThreeHeadsAndEmptiesTheCaches) {
  TestChain chain(5);
  auto bc = Open(chain);
  // Loads all six blocks, so that the caches have something to lose when the head moves.
  for (uint64_t n = 0; n <= 5; ++n) bc->GetBlockByNumber(n);
  EXPECT_FALSE(bc->CachedBlocks().empty());
  log::Root().SetHandler(capture_.Handler());
  ASSERT_FALSE(bc->SetHead(2));
  EXPECT_TRUE(Logged("Rewinding blockchain"));
  EXPECT_EQ(bc->CurrentBlock()->NumberU64(), 2u);
  EXPECT_EQ(bc->CurrentFastBlock()->NumberU64(), 2u);
  EXPECT_EQ(bc->CurrentHeader()->Number->Uint64(), 2u);
  // Two outcomes are allowed: reading the new head can put block 2 back after the caches were
  // emptied. Any block above 2 in there would be stale.
  EXPECT_TRUE(bc->CachedBlocks().empty() ||
              bc->CachedBlocks() == std::vector<Hash>{chain.blocks[2]->Hash()});
  EXPECT_EQ(bc->GetBlockByNumber(3), nullptr);
  // Asking by hash and number avoids the canonical index, so this shows that the block itself is
  // gone and not just its number.
  EXPECT_EQ(bc->GetBlock(chain.blocks[4]->Hash(), 4), nullptr);  // body deleted
}

TEST_F(BlockChainTest, ExportWritesTheCanonicalBlocks) {
  TestChain chain(3);
  auto bc = Open(chain);
  std::vector<uint8_t> out;
  common::io::VectorWriter w(out);
  // A reversed range is refused before anything is written, hence the empty output checked next.
  EXPECT_EQ(bc->ExportN(w, 5, 4).Message(), "export failed: first (5) is greater than last (4)");
  EXPECT_TRUE(out.empty());
  // The head is 3, so the range 2 to 9 first fails at 4. Blocks before the failure may already be
  // in the buffer, which is why it is cleared before the next export.
  EXPECT_EQ(bc->ExportN(w, 2, 9).Message(), "export failed on #4: not found");

  out.clear();
  ASSERT_FALSE(bc->ExportN(w, 0, 0));
  // A one-block export equals the block's plain RLP encoding, so there is no header or framing
  // around it.
  EXPECT_EQ(out, rlp::EncodeToBytes(*chain.blocks[0]).first);

  out.clear();
  ASSERT_FALSE(bc->Export(w));
  rlp::BytesReader reader(out);
  rlp::Stream s(reader, 0);
  // The export is a plain sequence of encoded blocks, so one stream decodes them back in ascending
  // order from the genesis.
  for (const auto& want : chain.blocks) {
    Block got;
    ASSERT_FALSE(s.Decode(&got));
    EXPECT_EQ(got.Hash(), want->Hash());
  }
  Block extra;
  EXPECT_TRUE(s.Decode(&extra));  // nothing after the head
}

TEST_F(BlockChainTest, AvailableBlocksAreAtMost256NewestFirst) {
  TestChain short3(3);
  auto bc = Open(short3);
  auto got = bc->AvailableBlocks();
  // Four hashes, since the genesis counts along with blocks 1 to 3.
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got.front(), short3.blocks[3]->Hash());
  EXPECT_EQ(got.back(), short3.blocks[0]->Hash());

  TestChain long300(300);
  auto bc2 = Open(long300);
  auto many = bc2->AvailableBlocks();
  ASSERT_EQ(many.size(), 256u);
  EXPECT_EQ(many.front(), long300.blocks[300]->Hash());
  // 256 hashes counting down from 300 end at 300 - 255 = 45.
  EXPECT_EQ(many.back(), long300.blocks[45]->Hash());

  auto from = bc2->GetBlocksFromHash(long300.blocks[5]->Hash(), 10);
  // Ten blocks were asked for, but the walk towards the genesis ends early without an error.
  ASSERT_EQ(from.size(), 6u);  // 5 down to 0
  EXPECT_EQ(from.back()->NumberU64(), 0u);
}

TEST_F(BlockChainTest, FutureBlocksAreInsertedOneByOneInNumberOrder) {
  TestChain chain(8);
  auto bc = Open(chain);
  std::vector<std::vector<uint64_t>> calls;
  // The recorder replaces the real insertion. It notes the block numbers of each call, so both the
  // order and the grouping can be checked, and reports success.
  bc->SetInsertChain([&](const common::Context&, const types::Blocks& blocks) {
    std::vector<uint64_t> numbers;
    for (const auto& b : blocks) numbers.push_back(b->NumberU64());
    calls.push_back(numbers);
    return std::pair<size_t, Error>{0, Error()};
  });
  // With nothing queued, the insertion function must not be called at all, not even with an empty
  // list.
  bc->procFutureBlocks();
  EXPECT_TRUE(calls.empty());
  // Queued out of order on purpose: 7, 5, 6 must come out as three separate calls for 5, 6 and 7.
  for (int n : {7, 5, 6}) bc->AddFutureBlock(chain.blocks[static_cast<size_t>(n)]);
  bc->procFutureBlocks();
  EXPECT_EQ(calls, (std::vector<std::vector<uint64_t>>{{5}, {6}, {7}}));
}

TEST_F(BlockChainTest, HeadChangesAndTheirErrors) {
  TestChain chain(3);
  auto bc = Open(chain);
  Hash unknown = common::HexToHash("0xdeadbeef00000000000000000000000000000000000000000000000000000000");
  // The message shortens the hash to its first four bytes, deadbeef, followed by an ellipsis
  // character.
  EXPECT_EQ(bc->FastSyncCommitHead(unknown).Message(), "non existent block [deadbeef\u2026]");
  // Moves the current block back from 3 to 1, so the Reset below starts from a head that is
  // neither the stored tip nor the genesis.
  ASSERT_FALSE(bc->FastSyncCommitHead(chain.blocks[1]->Hash()));
  EXPECT_EQ(bc->CurrentBlock()->NumberU64(), 1u);
  ASSERT_FALSE(bc->Reset());
  EXPECT_EQ(bc->CurrentBlock()->NumberU64(), 0u);
  EXPECT_EQ(bc->CurrentHeader()->Number->Uint64(), 0u);
}

TEST_F(BlockChainTest, JobsAreRefusedOnceStoppingBegan) {
  TestChain chain(1);
  auto bc = Open(chain);
  // One job stays open, so waitJobs has something to wait for.
  ASSERT_FALSE(bc->addJob());
  std::thread stopper([&] { bc->waitJobs(); });
  // Gives the other thread time to start waiting while the job is open. The result does not depend
  // on it, because join returns only after waitJobs has finished.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  bc->doneJob();  // lets waitJobs return
  stopper.join();
  Error first = bc->addJob();
  EXPECT_EQ(first.Message(), "blockchain is stopped");
  EXPECT_NE(bc->addJob(), first);  // a new value each time
}

TEST_F(BlockChainTest, StopEndsTheLoopAndEverySubscription) {
  TestChain chain(1);
  auto* clock = new common::mclock::ManualClock();  // timer threads may outlive the test
  auto [bc, err] = NewBlockChain(*chain.db, nullptr, params::AllEthashProtocolChanges(), engine_,
                                 vm::Config{}, nullptr, clock);
  ASSERT_FALSE(err);
  // Atomic because the chain's own thread increments it while the test thread reads it.
  std::atomic<int> inserted{0};
  bc->SetInsertChain([&](const common::Context&, const types::Blocks&) {
    ++inserted;
    return std::pair<size_t, Error>{0, Error()};
  });
  bc->AddFutureBlock(chain.blocks[1]);
  // The loop must be sleeping on the manual clock before the time moves on; advancing earlier
  // could pass before its timer exists, and the insertion would not come.
  clock->WaitForSleepers(1);
  clock->Advance(std::chrono::seconds(5));
  // Advancing the clock only wakes the other thread, so the test polls in real time for up to
  // about two seconds and goes on as soon as an insertion is seen.
  for (int i = 0; i < 2000 && inserted == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_GE(inserted.load(), 1);

  common::chan::Chan<ChainEvent> events(1);
  common::chan::Chan<bool> procs(1);
  auto s1 = bc->SubscribeChainEvent(&events);
  auto s2 = bc->SubscribeBlockProcessingEvent(&procs);
  bc->Stop();
  bc->Stop();  // the second call does nothing
  Error e;
  // Recv without a value means the channel is closed. Stop therefore has to end the subscriptions
  // itself, as the test does not unsubscribe.
  EXPECT_FALSE(s1->Err().Recv().has_value());  // closed: the subscription ended
  EXPECT_FALSE(s2->Err().Recv().has_value());
}

}  // namespace
}  // namespace state::core
