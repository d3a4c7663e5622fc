// The chain manager's construction and start-up checks, its event
// subscriptions and jobs, the per-block contexts, and the future-block loop
// with Stop.
#include "core/blockchain.h"

#include <algorithm>
#include <array>

#include "common/mclock/timer.h"
#include "core/bad_hashes.h"
#include "core/rawdb/accessors_chain.h"
#include "log/logger.h"
#include "metrics/thread.h"
#include "params/eip_ctx.h"

namespace state::core {

using common::Hash;
using common::errors::Error;
using common::errors::Errorf;
using types::Block;

namespace {

constexpr auto kFutureBlockTick = std::chrono::seconds(5);
constexpr uint64_t kDefaultArchiveSyncInterval = 1024;

}  // namespace

// Disabled means that NewBlockChain makes no pruner; a caller who wants pruning passes settings of
// its own with it false.
CacheConfig DefaultCacheConfig() {
  CacheConfig c;
  c.Disabled = true;
  c.TrieCleanLimit = 256;
  c.TrieDirtyLimit = 256;
  c.TrieTimeLimit = std::chrono::minutes(5);
  c.BlocksBeforePruning = 1024;
  return c;
}

// Only stores its arguments: the header chain, validator, processor and genesis are filled in by
// NewBlockChain, and the object is not usable before. config, engine and clock are kept by
// reference and must outlive the manager.
BlockChain::BlockChain(const params::ChainConfig& config, CacheConfig cacheConfig,
                       std::unique_ptr<ethdb::DbWithPendingMutations> db, consensus::Engine& engine,
                       const vm::Config& vmConfig, ShouldPreserve shouldPreserve,
                       const common::mclock::Clock& clock)
    : chainConfig_(config),
      cacheConfig_(cacheConfig),
      db_(std::move(db)),
      engine_(engine),
      vmConfig_(vmConfig),
      shouldPreserve_(std::move(shouldPreserve)),
      clock_(clock) {}

// loopStarted_ is false when construction failed before the loop's thread was started, and then
// there is nothing to stop.
BlockChain::~BlockChain() {
  if (loopStarted_) Stop();
}

std::pair<std::unique_ptr<BlockChain>, Error> NewBlockChain(
    ethdb::Database& db, const CacheConfig* cacheConfig, const params::ChainConfig& chainConfig,
    consensus::Engine& engine, const vm::Config& vmConfig,
    BlockChain::ShouldPreserve shouldPreserve, const common::mclock::Clock* clock) {
  CacheConfig cc = cacheConfig ? *cacheConfig : DefaultCacheConfig();
  // Zero counts as unset, so an interval of 0 cannot be asked for.
  if (cc.ArchiveSyncInterval == 0) cc.ArchiveSyncInterval = kDefaultArchiveSyncInterval;
  // The constructor is private, open to this friend function but not to std::make_unique.
  std::unique_ptr<BlockChain> bc(new BlockChain(chainConfig, cc, db.NewBatch(), engine, vmConfig,
                                                std::move(shouldPreserve),
                                                clock ? *clock : common::mclock::System()));
  // These three receive the manager or its context while hc_ is still null, so they must not read
  // headers while being made.
  bc->validator_ = NewBlockValidator(chainConfig, *bc, engine);
  bc->prefetcher_ = std::make_unique<statePrefetcher>(chainConfig, bc->chainContext_, engine);
  bc->processor_ = NewStateProcessor(chainConfig, bc->chainContext_, engine);
  BlockChain* self = bc.get();
  // The callback keeps a raw pointer, which stays good when bc is moved to the caller, because the
  // manager itself stays in place on the heap.
  auto [hc, err] = NewHeaderChain(*bc->db_, chainConfig, engine,
                                  [self] { return self->procInterrupt_.load() == 1; });
  if (err) return {nullptr, err};
  bc->hc_ = std::move(hc);

  bc->genesisBlock_ = bc->GetBlockByNumber(0);
  if (!bc->genesisBlock_) return {nullptr, ErrNoGenesis};
  {
    // The lock enters the writer role of hc_, so hc_ must be set by now. Its scope ends here
    // because Rollback and SetHead below take the chain lock themselves.
    BlockChain::chainWriteLock lock(*bc);  // nobody else has the manager yet
    if (Error e = bc->loadLastState()) return {nullptr, e};
  }

  // Checked for its side effects on the engine only.
  if (auto head = bc->CurrentHeader()) (void)engine.VerifyHeader(*bc, *head, true);

  // Ancient data: only a database with an ancient store has frozen items.
  if (auto [frozen, aerr] = bc->db_->Ancients(); !aerr && frozen > 0) {
    // low becomes the lower head that lies below the last frozen block; 0 means nothing to cut.
    // With frozen 101 the last frozen block is 100: heads at 90 and 80 give low 80, and with the
    // header head at 200 the hashes of 81 to 200 are rolled back. Heads at 150 and 120 leave low
    // at 0. A full block head still at genesis is not counted. frozen is above 0, so frozen - 1
    // cannot wrap.
    uint64_t low = 0;
    auto current = bc->CurrentBlock();
    if (current->NumberU64() != 0 && current->NumberU64() < frozen - 1) low = current->NumberU64();
    auto fast = bc->CurrentFastBlock();
    if (fast->NumberU64() < frozen - 1 && (low == 0 || fast->NumberU64() < low))
      low = fast->NumberU64();
    if (low != 0) {
      std::vector<Hash> hashes;
      uint64_t headNumber = bc->CurrentHeader()->Number->Uint64();
      for (uint64_t n = low + 1; n <= headNumber; ++n)
        hashes.push_back(rawdb::ReadCanonicalHash(*bc->db_, n));
      bc->Rollback(hashes);
      log::Warn("Truncate ancient chain", "from", headNumber, "to", low);
    }
  }

  for (const auto& hash : BadHashes) {
    auto header = bc->hc_->GetHeaderByHash(hash);
    if (!header) continue;
    uint64_t number = header->Number ? header->Number->Uint64() : 0;
    auto canonical = bc->hc_->GetHeaderByNumber(number);
    // A bad header on a side branch is left alone; just a canonical one moves the head, so one at
    // 500 rewinds to 499.
    if (!canonical || canonical->Hash() != header->Hash()) continue;
    log::Error("Found bad hash, rewinding chain", "number", number, "hash", header->ParentHash);
    (void)bc->SetHead(number - 1);
    log::Error("Chain rewind was successful, resuming normal operation");
  }

  // The pruner is made before any thread starts, so that a configuration it
  // refuses leaves nothing running behind the error.
  if (!cc.Disabled) {
    // The pruner gets the database itself, not the manager's batch.
    auto [pruner, perr] = NewBasicPruner(db, *bc, cc, &bc->clock_);
    if (perr) {
      log::Error("Pruner init error", "err", perr);
      return {nullptr, perr};
    }
    bc->pruner_ = std::move(pruner);
  }
  // Set before the thread starts, so that from here on the destructor calls Stop, which waits for
  // the loop to end before members are destroyed.
  bc->loopStarted_ = true;
  metrics::StartThread([self] { self->update(); });
  if (bc->pruner_) {
    if (Error serr = bc->pruner_->Start()) {
      log::Error("Pruner start error", "err", serr);
      return {nullptr, serr};  // the manager's destructor ends the loop
    }
  }
  return {std::move(bc), Error()};
}

// ---- events, jobs, contexts ----

event::SubscriptionPtr BlockChain::SubscribeRemovedLogsEvent(
    common::chan::Chan<RemovedLogsEvent>* ch) {
  // Tracking in scope_ is what lets Stop end this subscription; the other Subscribe methods do the
  // same with their feeds.
  return scope_.Track(rmLogsFeed_.Subscribe(ch));
}
event::SubscriptionPtr BlockChain::SubscribeChainEvent(common::chan::Chan<ChainEvent>* ch) {
  return scope_.Track(chainFeed_.Subscribe(ch));
}
event::SubscriptionPtr BlockChain::SubscribeChainHeadEvent(common::chan::Chan<ChainHeadEvent>* ch) {
  return scope_.Track(chainHeadFeed_.Subscribe(ch));
}
event::SubscriptionPtr BlockChain::SubscribeChainSideEvent(common::chan::Chan<ChainSideEvent>* ch) {
  return scope_.Track(chainSideFeed_.Subscribe(ch));
}
event::SubscriptionPtr BlockChain::SubscribeLogsEvent(common::chan::Chan<LogsEvent>* ch) {
  return scope_.Track(logsFeed_.Subscribe(ch));
}
event::SubscriptionPtr BlockChain::SubscribeBlockProcessingEvent(common::chan::Chan<bool>* ch) {
  return scope_.Track(blockProcFeed_.Subscribe(ch));
}

// quitMu_ is held for reading over both the check and the count, so waitJobs cannot raise the flag
// in between and miss this job.
Error BlockChain::addJob() {
  common::sync::ReaderLock lock(quitMu_);
  if (procInterrupt_.load() == 1) return Errorf("blockchain is stopped");
  common::sync::MutexLock wg(wgMu_);
  ++wg_;
  return {};
}

void BlockChain::doneJob() {
  common::sync::MutexLock wg(wgMu_);
  if (--wg_ == 0) wgCv_.NotifyAll();
}

// Keeps quitMu_ while waiting, so no job is admitted meanwhile. doneJob takes wgMu_ alone, which
// Wait releases, so running jobs can still finish.
void BlockChain::waitJobs() {
  common::sync::WriterLock lock(quitMu_);
  procInterrupt_.store(1);
  common::sync::MutexLock wg(wgMu_);
  while (wg_ != 0) wgCv_.Wait(wgMu_);
}

void BlockChain::NotifyHeightKnownBlock(uint64_t h) {
  common::sync::MutexLock lock(highestKnownBlockMu_);
  // Never goes down: reports of 10 and then 7 leave 10.
  if (h > highestKnownBlock_) highestKnownBlock_ = h;
}

uint64_t BlockChain::GetHeightKnownBlock() {
  common::sync::MutexLock lock(highestKnownBlockMu_);
  return highestKnownBlock_;
}

common::Context BlockChain::WithContext(const common::Context& ctx,
                                        const common::math::BigInt& number) {
  common::Context c = chainConfig_.WithEIPsFlags(ctx, number);
  // The predicate captures this, so the returned context must not be used after the manager is
  // gone.
  return params::WithNoHistory(c, cacheConfig_.NoHistory, [this](params::BlockNum n) {
    return IsNoHistory(n ? std::optional<common::math::BigInt>(*n) : std::nullopt);
  });
}

bool BlockChain::IsNoHistory(const std::optional<common::math::BigInt>&) const {
  // The archive-sync distance is carried by the settings but does not change
  // the answer: without history set, every block keeps its history.
  return cacheConfig_.NoHistory;
}

// ---- future blocks and the loop ----

void BlockChain::AddFutureBlock(std::shared_ptr<Block> block) {
  // Taken first, because the next call gives the pointer away.
  Hash hash = block->Hash();
  futureBlocks_.Add(hash, std::move(block));
}

void BlockChain::SetInsertChain(InsertChainFunc f) {
  common::sync::MutexLock lock(insertMu_);
  insertChain_ = std::move(f);
}

void BlockChain::procFutureBlocks() {
  std::vector<std::shared_ptr<Block>> blocks;
  // An entry may be evicted between Keys and Peek, so a missing one is skipped.
  for (const auto& hash : futureBlocks_.Keys())
    if (auto b = futureBlocks_.Peek(hash)) blocks.push_back(*b);
  if (blocks.empty()) return;
  // Lower numbers go first so that a parent is inserted before its child: 12, 10, 11 become 10,
  // 11, 12.
  std::stable_sort(blocks.begin(), blocks.end(),
                   [](const auto& a, const auto& b) { return a->NumberU64() < b->NumberU64(); });
  InsertChainFunc insert;
  {
    // Copied so that the insertion runs without insertMu_, and SetInsertChain need not wait for
    // it.
    common::sync::MutexLock lock(insertMu_);
    insert = insertChain_;
  }
  // Blocks go in one by one and errors are dropped, so a block that fails does not keep the later
  // ones from being tried.
  for (const auto& b : blocks) {
    if (insert)
      (void)insert(common::Background(), types::Blocks{b});
    else
      (void)InsertChain(common::Background(), types::Blocks{b});
  }
}

void BlockChain::update() {
  {
    common::mclock::Ticker ticker(clock_, kFutureBlockTick);
    for (;;) {
      common::mclock::AbsTime at;
      bool q = false;
      std::array cases{ticker.C().RecvCase(&at), common::chan::RecvCase(quit_, &q)};
      auto sel = common::chan::Select(cases);
      // Index 1 is quit_ by its place in cases; the two must be changed together.
      if (sel.index == 1) break;
      procFutureBlocks();
    }
    ticker.Stop();
  }
  // Closed after the inner scope has destroyed the ticker, so the loop no longer uses clock_ when
  // Stop goes on.
  loopDone_.Close();
}

void BlockChain::Stop() {
  int32_t expected = 0;
  // The exchange lets one caller through; a later call returns at once, even if the first is still
  // waiting.
  if (!running_.compare_exchange_strong(expected, 1)) return;
  scope_.Close();
  quit_.Close();
  // A round of procFutureBlocks already begun is completed first, as quit_ is looked at between
  // rounds. Without a started loop nothing would close loopDone_ and this would block forever.
  if (loopStarted_) loopDone_.Recv();
  waitJobs();
  if (pruner_) pruner_->Stop();
  log::Info("Blockchain manager stopped");
}

}  // namespace state::core
