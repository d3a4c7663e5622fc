// The chain manager: owns the canonical chain of one chain database, keeps
// the head block, header and fast block, caches recently read chain data,
// and hands out the validator and the state views that block insertion needs.
//
// Every read and write goes through the manager's own batch over the given
// database, so its reads see its pending writes.
//
// Thread-safety: readers take no lock (the caches are safe for concurrent
// use and the heads are replaced atomically); head changes and exports take
// the chain lock. Functions that need the chain lock held say so
// (REQUIRES(chainmu_, ...)), with the header chain's writer role that the
// lock's holder takes with it; the compiler checks the callers. A manager
// runs a future-block loop on its own thread from construction until Stop,
// and with pruning enabled the history pruner's loop beside it; it must not
// be destroyed before Stop (the destructor calls it). An engine that checks
// headers on threads of its own reads the manager from them: those threads
// must have ended before the manager is destroyed (the proof-of-work
// engine's WaitVerifications).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "common/chan/chan.h"
#include "common/context.h"
#include "common/errors/error.h"
#include "common/io/io.h"
#include "common/lru/lru.h"
#include "common/math/bigint.h"
#include "common/mclock/mclock.h"
#include "common/sync/mutex.h"
#include "common/types.h"
#include "consensus/consensus.h"
#include "core/block_validator.h"
#include "core/cache_config.h"
#include "core/chain_events.h"
#include "core/evm.h"
#include "core/header_chain.h"
#include "core/pruner.h"
#include "core/state/db_state.h"
#include "core/state/intra_block_state.h"
#include "core/state/trie_db_state.h"
#include "core/state_prefetcher.h"
#include "core/state_processor.h"
#include "core/types/block.h"
#include "core/types/receipt.h"
#include "core/vm/evm.h"
#include "ethdb/interface.h"
#include "event/feed.h"
#include "event/scope.h"
#include "params/config.h"

namespace state::core {

inline constexpr common::errors::FixedError ErrNotFound{"data not found"};
inline constexpr common::errors::FixedError ErrKnownBlock{"block already known"};
// An insertion that stopped because the manager is stopping; callers of the
// receipt import see success.
inline constexpr common::errors::FixedError errInsertionInterrupted{"insertion is interrupted"};

class BlockChain final : public ValidatorChain, public BlockChainer {
 public:
  using ShouldPreserve = std::function<bool(const types::Block&)>;
  using TerminateInsert = std::function<bool(const common::Hash&, uint64_t)>;
  // Block insertion as the future-block step calls it: (index, error).
  using InsertChainFunc = std::function<std::pair<size_t, common::errors::Error>(
      const common::Context&, const types::Blocks&)>;

  BlockChain(const BlockChain&) = delete;
  BlockChain& operator=(const BlockChain&) = delete;
  ~BlockChain() override;

  // Switches.
  void SetResolveReads(bool on) { resolveReads_ = on; }
  void EnableReceipts(bool on) { enableReceipts_ = on; }
  void EnableTxLookupIndex(bool on) { enableTxLookupIndex_ = on; }
  void EnablePreimages(bool on) { enablePreimages_ = on; }
  bool ReceiptsEnabled() const { return enableReceipts_; }
  bool TxLookupIndexEnabled() const { return enableTxLookupIndex_; }
  bool PreimagesEnabled() const { return enablePreimages_; }
  // Whether a history pruner was started and its loop still runs.
  bool PrunerRunning() const { return pruner_ && pruner_->Running(); }

  // The shared trie-backed state, made over the head's root on first use
  // (none with DownloadOnly).
  std::pair<std::shared_ptr<state::TrieDbState>, common::errors::Error> GetTrieDbState();
  // The held state when its root and number match, else a new one (not
  // held).
  std::pair<std::shared_ptr<state::TrieDbState>, common::errors::Error> GetTrieDbStateByBlock(
      const common::Hash& root, uint64_t blockNr);
  void setTrieDbState(std::shared_ptr<state::TrieDbState> tds);

  vm::Config& GetVMConfig() { return vmConfig_; }

  // Heads; fatal before any head was stored.
  std::shared_ptr<types::Block> CurrentBlock() const override;
  std::shared_ptr<types::Block> CurrentFastBlock() const;
  uint64_t GasLimit() const { return CurrentBlock()->GasLimit(); }
  Validator& GetValidator() { return *validator_; }
  Processor& GetProcessor() { return *processor_; }
  // The chain as block execution reads it (the engine and headers).
  ChainContext& AsChainContext() { return chainContext_; }
  // Replace the validator or processor (tests inject failures).
  void SetValidator(std::unique_ptr<Validator> v) { validator_ = std::move(v); }
  void SetProcessor(std::unique_ptr<Processor> p) { processor_ = std::move(p); }
  // Asks insertion to stop at a block (tests stop it on purpose).
  void SetTerminateInsert(TerminateInsert f) { terminateInsert_ = std::move(f); }
  // The wall clock of the future-block window, in Unix seconds.
  void SetUnixClock(std::function<uint64_t()> now) { unixNow_ = std::move(now); }
  std::shared_ptr<types::Block> Genesis() const { return genesisBlock_; }

  // A fresh intra-block state over a fresh historical reader as of the head
  // (or of number).
  struct StateView {
    std::unique_ptr<state::DbState> db;
    std::unique_ptr<state::IntraBlockState> ibs;
  };
  std::pair<StateView, common::errors::Error> State();
  std::pair<StateView, common::errors::Error> StateAt(uint64_t number);
  // The address whose hash is hash, from the preimages; ErrNotFound unless
  // the preimage is 20 bytes long.
  std::pair<common::Address, common::errors::Error> GetAddressFromItsHash(const common::Hash& hash);
  std::pair<std::vector<uint8_t>, common::errors::Error> ByteCode(const common::Address& addr);

  // Readers.
  std::shared_ptr<types::Block> GetBlock(const common::Hash& hash, uint64_t number) override;
  std::shared_ptr<types::Block> GetBlockByHash(const common::Hash& hash) override;
  std::shared_ptr<types::Block> GetBlockByNumber(uint64_t number);
  std::shared_ptr<types::Body> GetBody(const common::Hash& hash);
  std::vector<uint8_t> GetBodyRLP(const common::Hash& hash);
  std::shared_ptr<types::Receipts> GetReceiptsByHash(const common::Hash& hash);
  bool HasBlock(const common::Hash& hash, uint64_t number) override;
  bool HasFastBlock(const common::Hash& hash, uint64_t number);
  bool HasBlockAndState(const common::Hash& hash, uint64_t number);
  std::vector<common::Hash> CachedBlocks() const { return blockCache_.Keys(); }
  std::vector<common::Hash> AvailableBlocks();
  std::vector<std::shared_ptr<types::Block>> GetBlocksFromHash(const common::Hash& hash, int n);
  std::vector<types::Header> GetUnclesInChain(const types::Block& block, int length);

  // Head changes and export.
  common::errors::Error SetHead(uint64_t head) EXCLUDES(chainmu_);
  common::errors::Error FastSyncCommitHead(const common::Hash& hash) EXCLUDES(chainmu_);
  common::errors::Error Reset();
  common::errors::Error ResetWithGenesisBlock(std::shared_ptr<types::Block> genesis)
      EXCLUDES(chainmu_);
  void writeHeadBlock(std::shared_ptr<types::Block> block) REQUIRES(chainmu_, hc_->Writers());
  void Rollback(const std::vector<common::Hash>& chain) EXCLUDES(chainmu_);
  common::errors::Error truncateAncient(uint64_t head);
  // The canonical chain from 0 to the head as concatenated RLP blocks.
  common::errors::Error Export(common::io::Writer& w);
  common::errors::Error ExportN(common::io::Writer& w, uint64_t first, uint64_t last)
      EXCLUDES(chainmu_);

  // Events.
  event::SubscriptionPtr SubscribeRemovedLogsEvent(common::chan::Chan<RemovedLogsEvent>* ch);
  event::SubscriptionPtr SubscribeChainEvent(common::chan::Chan<ChainEvent>* ch);
  event::SubscriptionPtr SubscribeChainHeadEvent(common::chan::Chan<ChainHeadEvent>* ch);
  event::SubscriptionPtr SubscribeChainSideEvent(common::chan::Chan<ChainSideEvent>* ch);
  event::SubscriptionPtr SubscribeLogsEvent(common::chan::Chan<LogsEvent>* ch);
  event::SubscriptionPtr SubscribeBlockProcessingEvent(common::chan::Chan<bool>* ch);

  // Jobs: admitted until waitJobs.
  common::errors::Error addJob() EXCLUDES(quitMu_, wgMu_);
  // Whether running insertions are asked to stop (waitJobs has begun).
  bool Interrupted() const { return procInterrupt_.load() == 1; }
  void doneJob() EXCLUDES(wgMu_);
  void waitJobs() EXCLUDES(quitMu_, wgMu_);

  void NotifyHeightKnownBlock(uint64_t h) EXCLUDES(highestKnownBlockMu_);
  uint64_t GetHeightKnownBlock() EXCLUDES(highestKnownBlockMu_);

  // The per-block fork flags and the no-history predicate of this chain.
  common::Context WithContext(const common::Context& ctx, const common::math::BigInt& number);
  bool IsNoHistory(const std::optional<common::math::BigInt>& number) const;
  bool NoHistory() const { return cacheConfig_.NoHistory; }
  ethdb::DbWithPendingMutations& ChainDb() { return *db_; }

  // Header reads passed on to the header chain.
  const params::ChainConfig& Config() const override { return chainConfig_; }
  std::shared_ptr<const types::Header> CurrentHeader() const override {
    return hc_->CurrentHeader();
  }
  std::optional<common::math::BigInt> GetTd(const common::Hash& hash, uint64_t number) {
    return hc_->GetTd(*db_, hash, number);
  }
  std::optional<common::math::BigInt> GetTdByHash(const common::Hash& hash) {
    return hc_->GetTdByHash(hash);
  }
  std::shared_ptr<const types::Header> GetHeader(const common::Hash& hash,
                                                 uint64_t number) override {
    return hc_->GetHeader(hash, number);
  }
  std::shared_ptr<const types::Header> GetHeaderByHash(const common::Hash& hash) override {
    return hc_->GetHeaderByHash(hash);
  }
  std::shared_ptr<const types::Header> GetHeaderByNumber(uint64_t number) override {
    return hc_->GetHeaderByNumber(number);
  }
  bool HasHeader(const common::Hash& hash, uint64_t number) { return hc_->HasHeader(hash, number); }
  common::Hash GetCanonicalHash(uint64_t number);
  std::vector<common::Hash> GetBlockHashesFromHash(const common::Hash& hash, uint64_t max) {
    return hc_->GetBlockHashesFromHash(hash, max);
  }
  std::pair<common::Hash, uint64_t> GetAncestor(const common::Hash& hash, uint64_t number,
                                                uint64_t distance, uint64_t* maxNonCanonical) {
    return hc_->GetAncestor(hash, number, distance, maxNonCanonical);
  }
  consensus::Engine& Engine() { return engine_; }
  HeaderChain& Headers() { return *hc_; }

  // Insertion. (index of the failing block, error); (0, no error) on success.
  std::pair<size_t, common::errors::Error> InsertChain(const common::Context& ctx,
                                                       const types::Blocks& chain)
      EXCLUDES(chainmu_);
  std::pair<WriteStatus, common::errors::Error> WriteBlockWithState(
      const common::Context& ctx, const std::shared_ptr<types::Block>& block,
      const types::Receipts& receipts, const std::vector<std::shared_ptr<types::Log>>& logs,
      state::IntraBlockState* ibs, state::TrieDbState* tds, bool emitHeadEvent) EXCLUDES(chainmu_);
  std::pair<size_t, common::errors::Error> InsertHeaderChain(std::span<const types::Header> headers,
                                                             uint64_t checkFreq) EXCLUDES(chainmu_);
  // Stores consecutive blocks whose headers are known with their receipts
  // (one list per block), without executing them, and moves the fast head.
  // Blocks at or below ancientLimit would go to an ancient store, which this
  // system does not have: after its checks that road stops the process
  // ("not implemented"). An interruption is success; committed batches stay
  // after an error.
  std::pair<size_t, common::errors::Error> InsertReceiptChain(
      const types::Blocks& chain, std::span<const types::Receipts> receipts, uint64_t ancientLimit);
  common::errors::Error reorg(std::shared_ptr<types::Block> oldBlock,
                              std::shared_ptr<types::Block> newBlock)
      REQUIRES(chainmu_, hc_->Writers());
  // events: ChainEvent, ChainHeadEvent or ChainSideEvent values; logs sent
  // first when given.
  using ChainEventValue = std::variant<ChainEvent, ChainHeadEvent, ChainSideEvent>;
  void PostChainEvents(const std::vector<ChainEventValue>& events,
                       const std::optional<LogsEvent>& logs);
  void addBadBlock(std::shared_ptr<types::Block> block);
  // The rejected blocks kept, oldest first.
  std::vector<std::shared_ptr<types::Block>> BadBlocks();
  void reportBlock(const std::shared_ptr<types::Block>& block, const types::Receipts& receipts,
                   const common::errors::Error& err);
  void rollbackBadBlock(const std::shared_ptr<types::Block>& block, const types::Receipts& receipts,
                        const common::errors::Error& err, bool reuseTrieDbState) REQUIRES(chainmu_);
  std::shared_ptr<types::Block> CommittedBlock() const { return committedBlock_.load(); }

  // Future blocks: queued by insertion, inserted by the 5-second loop.
  void AddFutureBlock(std::shared_ptr<types::Block> block);
  void procFutureBlocks() EXCLUDES(insertMu_, chainmu_);
  // Replaces the insertion the future-block step calls.
  void SetInsertChain(InsertChainFunc f) EXCLUDES(insertMu_);

  // Ends the future-block loop and every subscription, waits for jobs. A
  // second call does nothing.
  void Stop();

  common::errors::Error loadLastState() REQUIRES(chainmu_, hc_->Writers());

 private:
  friend std::pair<std::unique_ptr<BlockChain>, common::errors::Error> NewBlockChain(
      ethdb::Database&, const CacheConfig*, const params::ChainConfig&, consensus::Engine&,
      const vm::Config&, ShouldPreserve, const common::mclock::Clock*);

  BlockChain(const params::ChainConfig& config, CacheConfig cacheConfig,
             std::unique_ptr<ethdb::DbWithPendingMutations> db, consensus::Engine& engine,
             const vm::Config& vmConfig, ShouldPreserve shouldPreserve,
             const common::mclock::Clock& clock);

  struct insertStats;
  struct insertion;
  struct executedBlock;
  struct receiptStats;
  using BlockSpan = std::span<const std::shared_ptr<types::Block>>;
  std::pair<size_t, common::errors::Error> writeAncient(BlockSpan blocks);
  std::pair<size_t, common::errors::Error> writeLive(BlockSpan blocks,
                                                     std::span<const types::Receipts> receipts,
                                                     receiptStats& stats);
  // Moves the fast head to head when the header head is not below it and
  // head's total difficulty is higher; takes the chain lock.
  bool updateFastHead(const std::shared_ptr<types::Block>& head) EXCLUDES(chainmu_);
  std::pair<size_t, common::errors::Error> insertChain(const common::Context& ctx,
                                                       const types::Blocks& segment,
                                                       bool verifySeals)
      REQUIRES(chainmu_, hc_->Writers());
  // The steps of insertChain (blockchain_insert.cpp). An error is the one
  // insertChain returns, after the step has cleaned up what it changed.
  // Starts the header checks and takes their verdicts ahead while the local
  // chain is not beaten.
  common::errors::Error decideDifficulty(insertion& ins) REQUIRES(chainmu_);
  // Stores a segment that does not beat the local chain, with its totals.
  common::errors::Error storeSegment(insertion& ins) REQUIRES(chainmu_);
  // Puts the stored side-branch blocks down to the fork point before the
  // segment.
  common::errors::Error collectPreBlocks(insertion& ins) REQUIRES(chainmu_);
  enum class blockVerdict { kProcess, kSkip, kEnd };
  // The verdicts on chain block i; kEnd comes with the insertion's error.
  std::pair<blockVerdict, common::errors::Error> judgeBlock(insertion& ins, size_t i)
      REQUIRES(chainmu_);
  std::pair<std::shared_ptr<state::TrieDbState>, common::errors::Error> insertionState()
      REQUIRES(chainmu_);
  // Unwinds tds to parent's state and reorganises the chain to parent,
  // holding the branch (blockchain_reorg.cpp); nothing without a state, or
  // when tds stands at parent already.
  common::errors::Error rewindToParent(state::TrieDbState* tds,
                                       const std::shared_ptr<types::Block>& parent,
                                       uint64_t forkNumber) REQUIRES(chainmu_, hc_->Writers());
  // Executes the block on tds and checks the outcome; a bad block is rolled
  // back (rollbackBadBlock).
  std::pair<executedBlock, common::errors::Error> executeAndValidate(
      const std::shared_ptr<types::Block>& block, state::TrieDbState* tds) REQUIRES(chainmu_);
  common::errors::Error writeAndAnnounce(insertion& ins, size_t i, executedBlock& executed,
                                         state::TrieDbState* tds,
                                         common::mclock::AbsTime blockStart)
      REQUIRES(chainmu_, hc_->Writers());
  common::errors::Error commitIfDue(insertion& ins, size_t i, uint64_t usedGas) REQUIRES(chainmu_);
  // Rolls the batch back to the last commit, drops the trie-backed state
  // built on it (the next use rebuilds it from the database) and puts the
  // committed head back.
  void discardPending() REQUIRES(chainmu_);
  std::pair<WriteStatus, common::errors::Error> writeBlockWithState(
      const common::Context& ctx, const std::shared_ptr<types::Block>& block,
      const types::Receipts& receipts, const std::vector<std::shared_ptr<types::Log>>& logs,
      state::IntraBlockState* ibs, state::TrieDbState* tds, bool emitHeadEvent)
      REQUIRES(chainmu_, hc_->Writers());
  // The gathered logs of a block's receipts, marked removed or not.
  void collect(const common::Hash& hash, bool removed, std::vector<LogsEvent>& into);
  // The committed head back as head.
  void restoreCommittedHead();
  // A side branch executed over an unwound state must beat the total
  // difficulty of the head it displaced before any of it is committed: until
  // then insertion holds its commits and its chain events, and a way out
  // that leaves it short drops it (abandonBranch) and puts the displaced
  // heads back. Set and cleared by insertChain under the chain lock.
  struct heldBranch {
    common::math::BigInt displacedTd;
    std::shared_ptr<types::Block> head;
    std::shared_ptr<const types::Header> header;
    std::shared_ptr<types::Block> fastBlock;
    std::vector<std::function<void()>> events;
  };
  std::optional<heldBranch> held_ GUARDED_BY(chainmu_);
  // Runs send at once, or queues it while a branch is held.
  template <typename Send>
  void announce(Send&& send) REQUIRES(chainmu_) {
    if (held_)
      held_->events.emplace_back(std::forward<Send>(send));
    else
      send();
  }
  void holdBranch() REQUIRES(chainmu_);
  // After block became the head: releases the hold (sending what waited)
  // once the branch beats the displaced head.
  void releaseBranchIfAhead(const types::Block& block) REQUIRES(chainmu_);
  void abandonBranch() REQUIRES(chainmu_, hc_->Writers());
  void storeCurrentBlock(std::shared_ptr<types::Block> b);
  void storeCurrentFastBlock(std::shared_ptr<types::Block> b);
  void purgeCaches();
  void update();
  // The head reset to the stored genesis without going through SetHead
  // again; for loadLastState.
  common::errors::Error resetToGenesis() REQUIRES(chainmu_, hc_->Writers());
  // The steps SetHead hands the header chain.
  HeaderChain::UpdateStep rewindUpdate();
  HeaderChain::DeleteStep rewindDelete();
  // The genesis as TD, canonical block 0 and the three heads; the caller
  // holds the chain lock or is the constructor.
  void writeGenesisHead(std::shared_ptr<types::Block> genesis) REQUIRES(chainmu_, hc_->Writers());

  const params::ChainConfig& chainConfig_;
  CacheConfig cacheConfig_;
  std::unique_ptr<ethdb::DbWithPendingMutations> db_;
  std::chrono::nanoseconds gcproc_ GUARDED_BY(chainmu_){0};
  std::unique_ptr<HeaderChain> hc_;

  event::Feed<RemovedLogsEvent> rmLogsFeed_;
  event::Feed<ChainEvent> chainFeed_;
  event::Feed<ChainSideEvent> chainSideFeed_;
  event::Feed<ChainHeadEvent> chainHeadFeed_;
  event::Feed<LogsEvent> logsFeed_;
  event::Feed<bool> blockProcFeed_;
  event::SubscriptionScope scope_;

  std::shared_ptr<types::Block> genesisBlock_;
  common::sync::SharedMutex chainmu_;
  // The chain lock held for writing, and with it the header chain's writer
  // role.
  class SCOPED_CAPABILITY chainWriteLock {
   public:
    explicit chainWriteLock(BlockChain& bc) ACQUIRE(bc.chainmu_, bc.hc_->Writers()) : bc_(bc) {
      bc.chainmu_.Lock();
      bc.hc_->Writers().Enter();
    }
    ~chainWriteLock() RELEASE() {
      bc_.hc_->Writers().Leave();
      bc_.chainmu_.Unlock();
    }
    chainWriteLock(const chainWriteLock&) = delete;
    chainWriteLock& operator=(const chainWriteLock&) = delete;

   private:
    BlockChain& bc_;
  };
  std::atomic<std::shared_ptr<types::Block>> currentBlock_;
  std::atomic<std::shared_ptr<types::Block>> committedBlock_;
  std::atomic<std::shared_ptr<types::Block>> currentFastBlock_;
  std::atomic<std::shared_ptr<state::TrieDbState>> trieDbState_;

  mutable common::lru::Cache<common::Hash, std::shared_ptr<types::Body>> bodyCache_{256};
  mutable common::lru::Cache<common::Hash, std::vector<uint8_t>> bodyRLPCache_{256};
  mutable common::lru::Cache<common::Hash, std::shared_ptr<types::Receipts>> receiptsCache_{32};
  mutable common::lru::Cache<common::Hash, std::shared_ptr<types::Block>> blockCache_{256};
  mutable common::lru::Cache<common::Hash, uint64_t> txLookupCache_{1024};
  mutable common::lru::Cache<common::Hash, std::shared_ptr<types::Block>> futureBlocks_{256};
  mutable common::lru::Cache<common::Hash, std::shared_ptr<types::Block>> badBlocks_{10};

  common::chan::Chan<bool> quit_;
  std::atomic<int32_t> running_{0};
  std::atomic<int32_t> procInterrupt_{0};
  // Running jobs (a wait group) and the admission lock.
  common::sync::Mutex wgMu_;
  common::sync::CondVar wgCv_;
  int64_t wg_ GUARDED_BY(wgMu_) = 0;
  common::sync::SharedMutex quitMu_;

  consensus::Engine& engine_;
  std::unique_ptr<Validator> validator_;
  std::unique_ptr<Processor> processor_;
  std::unique_ptr<statePrefetcher> prefetcher_;
  // The chain as ChainContext: the engine and the header reads.
  class contextAdapter final : public ChainContext {
   public:
    explicit contextAdapter(BlockChain& bc) : bc_(bc) {}
    consensus::Engine* Engine() override { return &bc_.engine_; }
    std::shared_ptr<const types::Header> GetHeader(const common::Hash& hash,
                                                   uint64_t number) override {
      return bc_.GetHeader(hash, number);
    }

   private:
    BlockChain& bc_;
  };
  contextAdapter chainContext_{*this};
  std::function<uint64_t()> unixNow_;
  vm::Config vmConfig_;
  ShouldPreserve shouldPreserve_;
  TerminateInsert terminateInsert_;
  common::sync::Mutex highestKnownBlockMu_;
  uint64_t highestKnownBlock_ GUARDED_BY(highestKnownBlockMu_) = 0;
  bool enableReceipts_ = false;
  bool enableTxLookupIndex_ = true;
  bool enablePreimages_ = true;
  bool resolveReads_ = false;

  const common::mclock::Clock& clock_;
  common::sync::Mutex insertMu_;
  InsertChainFunc insertChain_ GUARDED_BY(insertMu_);
  // Set by the future-block loop as it returns, so Stop can wait for it.
  common::chan::Chan<bool> loopDone_;
  bool loopStarted_ = false;
  // Only with pruning enabled.
  std::unique_ptr<BasicPruner> pruner_;
};

// Opens the chain of db (which must outlive the manager). cacheConfig null:
// DefaultCacheConfig. clock drives the future-block loop (the system clock
// when null), and the history pruner when Disabled is false. A pruner
// configuration it refuses is an error before any thread starts.
std::pair<std::unique_ptr<BlockChain>, common::errors::Error> NewBlockChain(
    ethdb::Database& db, const CacheConfig* cacheConfig, const params::ChainConfig& chainConfig,
    consensus::Engine& engine, const vm::Config& vmConfig,
    BlockChain::ShouldPreserve shouldPreserve = nullptr,
    const common::mclock::Clock* clock = nullptr);

}  // namespace state::core
