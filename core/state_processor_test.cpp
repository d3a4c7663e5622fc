/*
 * Checks block execution over a trie-backed state: receipts, gas, roots, balances and errors, plus
 * direct calls to ApplyTransaction and the prefetcher. In the Processing fixture, Start builds
 * state, engine, chain and processor, Tx signs a transaction, Block wraps it, and PreProcess
 * executes the block into ibs_ and the trie state's buffers. PostProcess then works on the same
 * trie state and receipts, and intermediate roots are read from the receipts after it. Start has
 * to run before Tx, because signing uses the config that Start stores. Tests outside the fixture
 * use a map-backed reader that can fail on demand or count its reads.
 */
#include "core/state_processor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "consensus/ethash/ethash.h"
#include "core/block_testing.h"
#include "core/state_prefetcher.h"
#include "core/state/state_testing.h"
#include "core/state/trie_state_writer.h"
#include "core/state_test_driver.h"
#include "core/state_transition.h"
#include "core/tx_cacher.h"
#include "core/tx_trace.h"
#include "core/types/block.h"
#include "core/vm/errors.h"
#include "crypto/crypto.h"
#include "params/dao.h"

namespace state::core {
namespace {

using common::math::BigInt;
using core::state::testing::Addr;
using core::state::testing::Word;
using testing::GenesisAccount;

const Address kCoinbase = Addr(0xcc);
const Address kStore = Addr(0x5707e);
const Address kReverter = Addr(0xdead);
// 10^18 wei: the sender's starting balance, and the unit in which the block reward is checked.
const BigInt kEther = BigInt(1'000'000'000) * BigInt(1'000'000'000);

// The listed forks up to EIP158 are active from block 0, so the flag alone decides whether block 1
// runs under Byzantium rules. A test can then compare both eras with nothing else changed.
params::ChainConfig Config(bool byzantium) {
  params::ChainConfig c;
  c.ChainID = BigInt(1);
  c.HomesteadBlock = c.EIP150Block = c.EIP155Block = c.EIP158Block = BigInt(0);
  if (byzantium) c.ByzantiumBlock = BigInt(0);
  c.Ethash = params::EthashConfig{};
  return c;
}

// A block of transactions from one sender, executed over a fresh state.
class Processing : public ::testing::Test {
 protected:
  // StartPackages comes first because deriving the sender's address relies on the crypto packages
  // it initialises.
  void SetUp() override {
    statetest::StartPackages();
    key_ = testing::TestKey(1);
    sender_ = crypto::PubkeyToAddress(key_.Public);
  }

  // Builds the objects in dependency order: the intra-block state reads from the trie state, the
  // chain takes the engine, and the processor takes config, chain and engine. A second call within
  // one test starts over with the sender back at nonce 0, which lets a test compare two runs.
  void Start(const params::ChainConfig& config, std::vector<GenesisAccount> extra = {}) {
    config_ = config;
    extra.push_back({sender_, kEther, 0, {}, {}});
    // SSTORE(0, CALLVALUE + 1)
    extra.push_back({kStore, BigInt(0), 0, {0x34, 0x60, 0x01, 0x01, 0x60, 0x00, 0x55}, {}});
    // REVERT(0, 0). Byzantium introduced the opcode; under earlier rules it is an undefined
    // instruction, so the call fails in both eras.
    extra.push_back({kReverter, BigInt(0), 0, {0x60, 0x00, 0x60, 0x00, 0xfd}, {}});
    auto [s, err] = testing::NewTrieState(extra);
    ASSERT_FALSE(err) << err.Message();
    state_ = std::move(s);
    ibs_ = std::make_unique<core::state::IntraBlockState>(*state_.tds);
    engine_ = consensus::ethash::NewFaker();
    chain_ = std::make_unique<testing::EngineOnlyChain>(engine_.get());
    processor_ = NewStateProcessor(config_, *chain_, *engine_);
  }

  // Signed for config_ and number_, which match the block that Block builds. An empty to makes a
  // contract creation. The gas price is 1, so a fee in wei equals the gas used.
  std::shared_ptr<types::Transaction> Tx(uint64_t nonce, std::optional<Address> to,
                                         uint64_t value = 1, uint64_t gas = 100'000,
                                         std::vector<uint8_t> data = {}) {
    return testing::SignedTx(config_, number_, key_, nonce, to, BigInt(value), gas, BigInt(1),
                             std::move(data));
  }

  // The gas limit of 1,000,000 holds ten transactions at Tx's default limit of 100,000, so the
  // three-transaction blocks below do not run the pool dry.
  std::shared_ptr<types::Block> Block(const types::Transactions& txs) {
    types::Header h;
    h.Number = BigInt(number_);
    h.GasLimit = 1'000'000;
    h.Coinbase = kCoinbase;
    h.Difficulty = BigInt(131072);
    h.Time = 1000;
    return types::NewBlock(h, txs, {}, {});
  }

  params::ChainConfig config_;
  uint64_t number_ = 1;
  crypto::PrivateKey key_;
  Address sender_;
  // Members are destroyed in reverse order: processor, chain, engine, intra-block state, then this
  // one. Keep users declared after what they refer to.
  testing::TrieState state_;
  std::unique_ptr<core::state::IntraBlockState> ibs_;
  std::unique_ptr<consensus::ethash::Ethash> engine_;
  std::unique_ptr<testing::EngineOnlyChain> chain_;
  std::unique_ptr<StateProcessor> processor_;
};

TEST_F(Processing, EmptyBlockGetsTheReward) {
  Start(Config(false));
  auto block = Block({});
  ProcessResult r = processor_->PreProcess(*block, *ibs_, *state_.tds, {});
  ASSERT_FALSE(r.err) << r.err.Message();
  EXPECT_TRUE(r.receipts.empty());
  EXPECT_EQ(r.usedGas, 0u);
  // Even without transactions one buffer exists, for the changes that close the block.
  EXPECT_EQ(state_.tds->Buffers().size(), 1u);
  ASSERT_FALSE(processor_->PostProcess(*block, *state_.tds, r.receipts));
  EXPECT_EQ(state_.tds->LastRoot(), r.root);
  // The reward before Byzantium is 5 ether, and an empty block adds no fees to it.
  EXPECT_EQ(ibs_->GetBalance(kCoinbase), BigInt(5) * kEther);
}

TEST_F(Processing, ReceiptsBeforeAndFromByzantium) {
  for (bool byzantium : {false, true}) {
    SCOPED_TRACE(byzantium);
    Start(Config(byzantium));
    // A call that stores, a creation that fails, a call that reverts.
    types::Transactions txs = {Tx(0, kStore, 7), Tx(1, std::nullopt, 0, 60'000, {0xfe}),
                               Tx(2, kReverter)};
    auto block = Block(txs);
    ProcessResult r = processor_->PreProcess(*block, *ibs_, *state_.tds, {});
    ASSERT_FALSE(r.err) << r.err.Message();
    ASSERT_EQ(r.receipts.size(), 3u);
    // Before Byzantium each transaction needs its own root, hence a buffer apiece: 3 transactions
    // plus 1 for the end of the block makes 4. From Byzantium the whole block shares one.
    EXPECT_EQ(state_.tds->Buffers().size(), byzantium ? 1u : 4u);
    EXPECT_EQ(r.receipts.back()->CumulativeGasUsed, r.usedGas);
    // A failed execution still belongs to the block: it gets a receipt with status 0 and its gas
    // counts towards the cumulative total.
    const std::vector<uint64_t> status = {1, 0, 0};
    uint64_t cumulative = 0;
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(r.receipts[i]->Status, status[i]) << i;
      EXPECT_EQ(r.receipts[i]->TxHash, txs[i]->Hash());
      cumulative += r.receipts[i]->GasUsed;
      EXPECT_EQ(r.receipts[i]->CumulativeGasUsed, cumulative);
    }
    // The address is derived from the sender and nonce 1 and is recorded even though this creation
    // failed; a plain call leaves the field zero.
    EXPECT_EQ(r.receipts[1]->ContractAddress, crypto::CreateAddress(sender_, 1));
    EXPECT_EQ(r.receipts[0]->ContractAddress, Address());

    // Has to run before the post states are collected below.
    ASSERT_FALSE(processor_->PostProcess(*block, *state_.tds, r.receipts));
    EXPECT_EQ(state_.tds->LastRoot(), r.root);
    std::vector<std::vector<uint8_t>> posts;
    for (const auto& rc : r.receipts) posts.push_back(rc->PostState);
    if (byzantium) {
      for (const auto& p : posts) EXPECT_TRUE(p.empty());
      continue;
    }
    for (const auto& p : posts) EXPECT_EQ(p.size(), 32u);
    // Neighbouring roots differ even where the execution failed, since the sender's nonce and the
    // fee paid to the coinbase still change.
    EXPECT_NE(posts[0], posts[1]);
    EXPECT_NE(posts[1], posts[2]);
    EXPECT_NE(posts[2], std::vector<uint8_t>(r.root.begin(), r.root.end()));  // before the reward
  }
}

TEST_F(Processing, IntermediateRootIsTheRootAfterTheTransaction) {
  // The root after the first transaction equals the root of a block holding
  // only that transaction, before its reward.
  Start(Config(false));
  auto block = Block({Tx(0, kStore, 3), Tx(1, kStore, 4)});
  ProcessResult r = processor_->PreProcess(*block, *ibs_, *state_.tds, {});
  ASSERT_FALSE(r.err) << r.err.Message();
  ASSERT_FALSE(processor_->PostProcess(*block, *state_.tds, r.receipts));

  // Second run from the same accounts, now applying the first transaction by hand. The block built
  // above stays usable because the config and the nonces are the same.
  Start(Config(false));
  core::state::TrieStateWriter writer(*state_.tds);
  // Opened before the transaction writes anything, so the last root from UpdateStateTrie covers
  // exactly its changes.
  state_.tds->StartNewBuffer();
  GasPool gp(1'000'000);
  uint64_t used = 0;
  auto tx = block->Transactions()[0];
  ibs_->Prepare(tx->Hash(), block->Hash(), 0);
  auto [receipt, err] = ApplyTransaction(config_, chain_.get(), std::nullopt, gp, *ibs_, writer,
                                         block->HeaderRef(), *tx, &used, {});
  ASSERT_FALSE(err) << err.Message();
  auto [roots, uerr] = state_.tds->UpdateStateTrie();
  ASSERT_FALSE(uerr);
  EXPECT_EQ(r.receipts[0]->PostState, roots.back().Bytes());
}

TEST_F(Processing, CountsTransactionsWhoseSenderWasNotCached) {
  Start(Config(true));
  auto cached = Tx(0, kStore, 3);
  // Recovering the sender here also stores it in the transaction, so PreProcess finds it and
  // counts no miss.
  ASSERT_FALSE(types::Sender(*types::MakeSigner(config_, BigInt(number_)), *cached).second);
  // Rebuilding the transaction from its inner data drops whatever sender was cached on the signed
  // one.
  auto bare = std::make_shared<types::Transaction>(types::txdata(Tx(1, kStore, 4)->Inner()));
  ASSERT_FALSE(bare->CachedSender());
  auto block = Block({cached, bare});
  // The counter is not reset per test, so only the difference across PreProcess is meaningful.
  const uint64_t before = SenderCacheMisses();
  ProcessResult r = processor_->PreProcess(*block, *ibs_, *state_.tds, {});
  ASSERT_FALSE(r.err) << r.err.Message();
  EXPECT_EQ(SenderCacheMisses() - before, 1u);
  EXPECT_EQ(bare->CachedSender(), sender_) << "recovered once, then cached";
}

TEST_F(Processing, BadTransactionFailsTheBlockWithPartialResults) {
  Start(Config(true));
  // After the first transaction the sender's nonce is 1, so nonce 5 is too high. The receipt and
  // gas of the first are still returned beside the error.
  auto block = Block({Tx(0, kStore), Tx(5, kStore)});
  ProcessResult r = processor_->PreProcess(*block, *ibs_, *state_.tds, {});
  EXPECT_EQ(r.err, ErrNonceTooHigh);
  ASSERT_EQ(r.receipts.size(), 1u);
  EXPECT_EQ(r.usedGas, r.receipts[0]->GasUsed);
}

TEST_F(Processing, DAOBlock) {
  const std::vector<Address> drained = params::DAODrainList();
  for (bool support : {true, false}) {
    SCOPED_TRACE(support);
    params::ChainConfig c = Config(false);
    // The same number as the block under test, so the change of balances, if supported, happens in
    // this block.
    c.DAOForkBlock = BigInt(1);
    c.DAOForkSupport = support;
    Start(c, {{drained[0], BigInt(100), 0, {}, {}}, {drained[5], BigInt(23), 0, {}, {}}});
    // The refund contract is missing from the state until the change.
    auto block = Block({Tx(0, kStore, 1)});
    ProcessResult r = processor_->PreProcess(*block, *ibs_, *state_.tds, {});
    ASSERT_FALSE(r.err) << r.err.Message();
    // With support the two funded accounts are emptied into the refund contract: 100 + 23 = 123.
    // Without it both keep their balances and the contract reads as 0.
    EXPECT_EQ(ibs_->GetBalance(params::DAORefundContract()), BigInt(support ? 123 : 0));
    EXPECT_EQ(ibs_->GetBalance(drained[0]), BigInt(support ? 0 : 100));
    EXPECT_EQ(ibs_->GetBalance(drained[5]), BigInt(support ? 0 : 23));
  }
}

TEST_F(Processing, TraceOfOneTransaction) {
  // The process id keeps test processes that run at the same time out of each other's directory.
  const auto dir = std::filesystem::temp_directory_path() /
                   ("txtrace_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto cwd = std::filesystem::current_path();
  // The trace file is looked for in dir, so the working directory has to be dir while the block is
  // processed.
  std::filesystem::current_path(dir);
  // The debug pass comes first, so its check that no file exists cannot meet a file written by the
  // other pass.
  for (bool debug : {true, false}) {
    SCOPED_TRACE(debug);
    Start(Config(true));
    // Placed in the middle on purpose: the transaction before it leaves 1 + 1 = 2 in slot 0, and
    // this one overwrites that with 2 + 1 = 3.
    auto traced = Tx(1, kStore, 2);
    auto block = Block({Tx(0, kStore, 1), traced, Tx(2, kStore, 3)});
    processor_->SetTxTraceHash(traced->Hash());
    core::vm::Config cfg;
    cfg.Debug = debug;
    // With the mask at 0 the file keeps the exact mode it was created with. A common mask of 022
    // would turn 0666 into 0644 and fail the permission check.
    const ::mode_t old = ::umask(0);
    ProcessResult r = processor_->PreProcess(*block, *ibs_, *state_.tds, cfg);
    ::umask(old);
    ASSERT_FALSE(r.err) << r.err.Message();
    const auto file = dir / fmt::format("txtrace_{:x}.txt", traced->Hash());
    if (debug) {
      EXPECT_FALSE(std::filesystem::exists(file));
      continue;
    }
    ASSERT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms(0666));
    // Gas starts at 100,000 - 21,000 = 79,000 and falls by each step's cost: 78,998, 78,995,
    // 78,992, 78,989. SSTORE costs 5,000 rather than 20,000 because the slot already holds a
    // non-zero value, which leaves 73,989 at STOP.
    std::stringstream text;
    text << std::ifstream(file).rdbuf();
    // Stack and storage words appear as 64 hex digits, with the bottom of the stack first.
    const std::string zero(64, '0');
    const std::string two = std::string(63, '0') + "2";
    const std::string one = std::string(63, '0') + "1";
    const std::string three = std::string(63, '0') + "3";
    // Storage shows what this transaction wrote, at the SSTORE step itself.
    EXPECT_EQ(text.str(),
              "[{\"pc\":0,\"op\":\"CALLVALUE\",\"gas\":79000,\"gasCost\":2,\"depth\":1,\"stack\":[]},"
              "{\"pc\":1,\"op\":\"PUSH1\",\"gas\":78998,\"gasCost\":3,\"depth\":1,\"stack\":[\"" +
                  two + "\"]},"
                  "{\"pc\":3,\"op\":\"ADD\",\"gas\":78995,\"gasCost\":3,\"depth\":1,\"stack\":[\"" +
                  two + "\",\"" + one + "\"]},"
                  "{\"pc\":4,\"op\":\"PUSH1\",\"gas\":78992,\"gasCost\":3,\"depth\":1,\"stack\":[\"" +
                  three + "\"]},"
                  "{\"pc\":6,\"op\":\"SSTORE\",\"gas\":78989,\"gasCost\":5000,\"depth\":1,\"stack\":[\"" +
                  three + "\",\"" + zero + "\"],\"storage\":{\"" + zero + "\":\"" + three + "\"}},"
                  "{\"pc\":7,\"op\":\"STOP\",\"gas\":73989,\"gasCost\":0,\"depth\":1,\"stack\":[],"
                  "\"storage\":{\"" + zero + "\":\"" + three + "\"}}]\n");
  }
  // Step out of the directory before it is deleted.
  std::filesystem::current_path(cwd);
  std::filesystem::remove_all(dir);
}

// ErrDepth serves as a recognisable marker: neither case nests calls, so seeing it proves that the
// reader's error came through. A failed read must not pass for an empty slot or a missing account.
TEST(ApplyTransaction, FailedStateReadFailsTheTransaction) {
  statetest::StartPackages();
  const params::ChainConfig config = Config(true);
  const crypto::PrivateKey key = testing::TestKey(2);
  const Address sender = crypto::PubkeyToAddress(key.Public);
  struct Case {
    const char* name;
    bool failSender;  // else the contract's slot 0
  } cases[] = {
      {"a slot the code reads", false},
      // The sender then looks absent, without the balance to pay for gas.
      {"the sender, before the message runs", true},
  };
  for (const Case& c : cases) {
    core::state::testing::MapReader reader;
    reader.Put(sender, kEther);
    auto& contract = reader.Put(kStore, BigInt(0), 0, {0x60, 0x00, 0x54, 0x00});  // SLOAD(0)
    contract.Incarnation = 1;
    if (c.failSender) {
      // The absent-looking sender has nonce 0, which matches, and balance 0, which is below the
      // 50,000 wei for gas. The read error has to win over that insufficient balance.
      reader.failAccount[sender] = {common::errors::Error(vm::ErrDepth)};
    } else {
      reader.failStorage[{kStore, Word(0)}] = {common::errors::Error(vm::ErrDepth)};
    }
    core::state::IntraBlockState ibs(reader);
    core::state::testing::RecordingWriter writer;
    types::Header h;
    h.Number = BigInt(1);
    h.GasLimit = 1'000'000;
    GasPool gp(h.GasLimit);
    uint64_t used = 0;
    auto tx = testing::SignedTx(config, 1, key, 0, kStore, BigInt(0), 50'000, BigInt(1));
    auto [receipt, err] =
        ApplyTransaction(config, nullptr, kCoinbase, gp, ibs, writer, h, *tx, &used, {});
    EXPECT_EQ(err, vm::ErrDepth) << c.name << ": " << err.Message();
    // No receipt and no used gas, so a caller cannot mistake the failure for a reverted
    // transaction.
    EXPECT_EQ(receipt, nullptr) << c.name;
    EXPECT_EQ(used, 0u) << c.name;
  }
}

}  // namespace
}  // namespace state::core

namespace state::core {
namespace {

TEST(Prefetch, RunsUntilInterruptOrError) {
  statetest::StartPackages();
  const params::ChainConfig config = Config(true);
  const crypto::PrivateKey key = testing::TestKey(5);
  const Address sender = crypto::PubkeyToAddress(key.Public);
  auto engine = consensus::ethash::NewFaker();
  testing::EngineOnlyChain chain(engine.get());
  statePrefetcher prefetcher(config, chain, *engine);
  // 50,000 gas is enough for the dearest call here: 21,000 for the transaction, 11 for the simple
  // steps and 20,000 for the first store, 41,011 in total.
  auto tx = [&](uint64_t nonce) {
    return testing::SignedTx(config, 1, key, nonce, kStore, BigInt(0), 50'000, BigInt(1));
  };
  types::Header h;
  h.Number = BigInt(1);
  h.GasLimit = 1'000'000;
  struct Case {
    std::vector<uint64_t> nonces;
    uint32_t interrupt;
    uint64_t wantNonce;  // of the sender afterwards
  } cases[] = {
      {{0, 1}, 0, 2},
      {{0, 1}, 1, 0},  // interrupted before the first
      {{0, 5, 1}, 0, 1},  // stops at the bad nonce
  };
  for (const auto& c : cases) {
    // A fresh reader per case keeps its read counter and its accounts apart from the other cases.
    core::state::testing::MapReader reader;
    reader.Put(sender, kEther);
    reader.Put(kStore, BigInt(0), 0, {0x34, 0x60, 0x01, 0x01, 0x60, 0x00, 0x55}).Incarnation = 1;
    core::state::IntraBlockState ibs(reader);
    types::Transactions txs;
    for (uint64_t n : c.nonces) txs.push_back(tx(n));
    auto block = types::NewBlock(h, txs, {}, {});
    std::atomic<uint32_t> interrupt{c.interrupt};
    prefetcher.Prefetch(*block, ibs, {}, &interrupt);
    // An interrupt that is already set must stop the prefetcher before it reads a single account.
    EXPECT_EQ(reader.accountReads == 0, c.interrupt == 1);
    // The nonce tells how many transactions ran: with nonces 0, 5, 1 the first succeeds, 5 is
    // rejected, and the last is not tried although it would fit.
    EXPECT_EQ(ibs.GetNonce(sender), c.wantNonce);
  }
}

}  // namespace
}  // namespace state::core
