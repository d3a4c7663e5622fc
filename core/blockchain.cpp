#include "core/blockchain.h"

#include <algorithm>
#include <array>
#include <string>

#include <fmt/format.h>

#include "common/dbutils/buckets.h"
#include "common/debug/callers.h"
#include "common/errors/panic.h"
#include "common/format.h"
#include "common/mclock/timer.h"
#include "core/bad_hashes.h"
#include "core/rawdb/accessors_chain.h"
#include "core/rawdb/accessors_metadata.h"
#include "log/logger.h"
#include "metrics/gauge.h"
#include "metrics/thread.h"
#include "params/eip_ctx.h"
#include "rlp/encode.h"

namespace state::core {

using common::Hash;
using common::errors::Error;
using common::errors::Errorf;
using types::Block;

namespace {

metrics::Gauge& headBlockGauge() {
  static const std::shared_ptr<metrics::Gauge> g = metrics::NewRegisteredGauge("chain/head/block");
  return *g;
}
metrics::Gauge& headFastBlockGauge() {
  static const std::shared_ptr<metrics::Gauge> g =
      metrics::NewRegisteredGauge("chain/head/receipt");
  return *g;
}


constexpr auto kFutureBlockTick = std::chrono::seconds(5);
constexpr uint64_t kDefaultArchiveSyncInterval = 1024;
constexpr size_t kMaxAvailableBlocks = 256;

}  // namespace

CacheConfig DefaultCacheConfig() {
  CacheConfig c;
  c.Disabled = true;
  c.TrieCleanLimit = 256;
  c.TrieDirtyLimit = 256;
  c.TrieTimeLimit = std::chrono::minutes(5);
  c.BlocksBeforePruning = 1024;
  return c;
}

BlockChain::BlockChain(const params::ChainConfig& config, CacheConfig cacheConfig,
                       std::unique_ptr<ethdb::DbWithPendingMutations> db,
                       consensus::Engine& engine, const vm::Config& vmConfig,
                       ShouldPreserve shouldPreserve, const common::mclock::Clock& clock)
    : chainConfig_(config),
      cacheConfig_(cacheConfig),
      db_(std::move(db)),
      engine_(engine),
      vmConfig_(vmConfig),
      shouldPreserve_(std::move(shouldPreserve)),
      clock_(clock) {}

BlockChain::~BlockChain() {
  if (loopStarted_) Stop();
}

std::pair<std::unique_ptr<BlockChain>, Error> NewBlockChain(
    ethdb::Database& db, const CacheConfig* cacheConfig, const params::ChainConfig& chainConfig,
    consensus::Engine& engine, const vm::Config& vmConfig,
    BlockChain::ShouldPreserve shouldPreserve, const common::mclock::Clock* clock) {
  CacheConfig cc = cacheConfig ? *cacheConfig : DefaultCacheConfig();
  if (cc.ArchiveSyncInterval == 0) cc.ArchiveSyncInterval = kDefaultArchiveSyncInterval;
  std::unique_ptr<BlockChain> bc(new BlockChain(chainConfig, cc, db.NewBatch(), engine, vmConfig,
                                                std::move(shouldPreserve),
                                                clock ? *clock : common::mclock::System()));
  bc->validator_ = NewBlockValidator(chainConfig, *bc, engine);
  bc->prefetcher_ = std::make_unique<statePrefetcher>(chainConfig, bc->chainContext_, engine);
  bc->processor_ = NewStateProcessor(chainConfig, bc->chainContext_, engine);
  BlockChain* self = bc.get();
  auto [hc, err] = NewHeaderChain(*bc->db_, chainConfig, engine,
                                  [self] { return self->procInterrupt_.load() == 1; });
  if (err) return {nullptr, err};
  bc->hc_ = std::move(hc);

  bc->genesisBlock_ = bc->GetBlockByNumber(0);
  if (!bc->genesisBlock_) return {nullptr, ErrNoGenesis};
  if (Error e = bc->loadLastState()) return {nullptr, e};

  // Checked for its side effects on the engine only.
  if (auto head = bc->CurrentHeader()) (void)engine.VerifyHeader(*bc, *head, true);

  // Ancient data: only a database with an ancient store has frozen items.
  if (auto [frozen, aerr] = bc->db_->Ancients(); !aerr && frozen > 0) {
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
    if (!canonical || canonical->Hash() != header->Hash()) continue;
    log::Error("Found bad hash, rewinding chain", "number", number, "hash", header->ParentHash);
    (void)bc->SetHead(number - 1);
    log::Error("Chain rewind was successful, resuming normal operation");
  }

  // The pruner is made before any thread starts, so that a configuration it
  // refuses leaves nothing running behind the error.
  if (!cc.Disabled) {
    auto [pruner, perr] = NewBasicPruner(db, *bc, cc, &bc->clock_);
    if (perr) {
      log::Error("Pruner init error", "err", perr);
      return {nullptr, perr};
    }
    bc->pruner_ = std::move(pruner);
  }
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

// ---- heads ----

std::shared_ptr<Block> BlockChain::CurrentBlock() const {
  auto b = currentBlock_.load();
  if (!b) common::errors::Fatalf("chain manager: head block read before any head was stored");
  return b;
}

std::shared_ptr<Block> BlockChain::CurrentFastBlock() const {
  auto b = currentFastBlock_.load();
  if (!b) common::errors::Fatalf("chain manager: fast block read before any head was stored");
  return b;
}

void BlockChain::storeCurrentBlock(std::shared_ptr<Block> b) {
  headBlockGauge().Update(static_cast<int64_t>(b->NumberU64()));
  currentBlock_.store(std::move(b));
}

void BlockChain::storeCurrentFastBlock(std::shared_ptr<Block> b) {
  headFastBlockGauge().Update(static_cast<int64_t>(b->NumberU64()));
  currentFastBlock_.store(std::move(b));
}

Error BlockChain::loadLastState() {
  Hash head = rawdb::ReadHeadBlockHash(*db_);
  if (head == Hash()) {
    log::Warn("Empty database, resetting chain");
    return resetToGenesis();
  }
  auto current = GetBlockByHash(head);
  if (!current) {
    log::Warn("Head block missing, resetting chain", "hash", head);
    return resetToGenesis();
  }
  storeCurrentBlock(current);
  // The head read from the database is on disk: a failed first insertion
  // puts it back as the head.
  if (!committedBlock_.load()) committedBlock_.store(current);

  types::Header currentHeader = current->Header();
  if (Hash hh = rawdb::ReadHeadHeaderHash(*db_); hh != Hash()) {
    if (auto h = hc_->GetHeaderByHash(hh)) currentHeader = types::CopyHeader(*h);
  }
  hc_->SetCurrentHeader(*db_, currentHeader);

  storeCurrentFastBlock(current);
  if (Hash hf = rawdb::ReadHeadFastBlockHash(*db_); hf != Hash()) {
    if (auto b = GetBlockByHash(hf)) storeCurrentFastBlock(b);
  }

  auto report = [&](const char* msg, const types::Header& h) {
    uint64_t number = h.Number ? h.Number->Uint64() : 0;
    Hash hash = h.Hash();
    auto td = hc_->GetTd(*db_, hash, number);
    common::PrettyAge age(std::chrono::system_clock::time_point(std::chrono::seconds(h.Time)));
    log::Info(msg, "number", number, "hash", hash, "td",
              td ? td->String() : std::string("<nil>"), "age", age.String());
  };
  report("Loaded most recent local header", *hc_->CurrentHeader());
  report("Loaded most recent local full block", CurrentBlock()->HeaderRef());
  report("Loaded most recent local fast block", CurrentFastBlock()->HeaderRef());
  return {};
}

Error BlockChain::resetToGenesis() {
  // Rewinding through SetHead would load the heads again before the genesis
  // is the head and come back here: rewind the header chain directly.
  hc_->SetHead(0, rewindUpdate(), rewindDelete());
  purgeCaches();
  writeGenesisHead(genesisBlock_);
  return {};
}

void BlockChain::writeGenesisHead(std::shared_ptr<Block> genesis) {
  rawdb::WriteTd(*db_, genesis->Hash(), genesis->NumberU64(), genesis->Difficulty());
  rawdb::WriteBlock(common::Background(), *db_, *genesis);
  writeHeadBlock(genesis);
  genesisBlock_ = genesis;
  storeCurrentBlock(genesis);
  hc_->SetGenesis(genesis->Header());
  hc_->SetCurrentHeader(*db_, genesis->Header());
  storeCurrentFastBlock(genesis);
}

HeaderChain::UpdateStep BlockChain::rewindUpdate() {
  return [this](ethdb::Putter& markers, const types::Header& header) {
    uint64_t number = header.Number ? header.Number->Uint64() : 0;
    Hash hash = header.Hash();
    auto replacement = [&] {
      auto b = GetBlock(hash, number);
      return b ? b : genesisBlock_;
    };
    // Empty only while the heads are reset from an empty database.
    if (auto cur = currentBlock_.load(); cur && cur->NumberU64() > number) {
      auto b = replacement();
      rawdb::WriteHeadBlockHash(markers, b->Hash());
      storeCurrentBlock(b);
    }
    if (auto fast = currentFastBlock_.load(); fast && fast->NumberU64() > number) {
      auto b = replacement();
      rawdb::WriteHeadFastBlockHash(markers, b->Hash());
      storeCurrentFastBlock(b);
    }
  };
}

HeaderChain::DeleteStep BlockChain::rewindDelete() {
  return [this](ethdb::Deleter& batch, const Hash& hash, uint64_t number) {
    if (auto [frozen, err] = db_->Ancients(); !err && frozen >= number + 1) {
      if (Error terr = db_->TruncateAncients(number + 1))
        log::Crit("Failed to truncate ancient data", "number", number, "err", terr);
      rawdb::DeleteHeaderNumber(batch, hash);
      return;
    }
    rawdb::DeleteBody(batch, hash, number);
    rawdb::DeleteReceipts(batch, hash, number);
  };
}

void BlockChain::purgeCaches() {
  bodyCache_.Purge();
  bodyRLPCache_.Purge();
  receiptsCache_.Purge();
  blockCache_.Purge();
  txLookupCache_.Purge();
  futureBlocks_.Purge();
}

Error BlockChain::SetHead(uint64_t head) {
  log::Warn("Rewinding blockchain", "target", head);
  std::unique_lock lock(chainmu_);
  hc_->SetHead(head, rewindUpdate(), rewindDelete());
  purgeCaches();
  return loadLastState();
}

Error BlockChain::FastSyncCommitHead(const Hash& hash) {
  auto block = GetBlockByHash(hash);
  if (!block)
    return Errorf("non existent block [{}\u2026]",
                  common::detail::FormatBytes(hash.View().first(4), 'x'));
  {
    std::unique_lock lock(chainmu_);
    storeCurrentBlock(block);
  }
  log::Info("Committed new head block", "number", block->NumberU64(), "hash", hash);
  return {};
}

Error BlockChain::Reset() { return ResetWithGenesisBlock(genesisBlock_); }

Error BlockChain::ResetWithGenesisBlock(std::shared_ptr<Block> genesis) {
  if (Error err = SetHead(0)) return err;
  std::unique_lock lock(chainmu_);
  writeGenesisHead(std::move(genesis));
  return {};
}

void BlockChain::writeHeadBlock(std::shared_ptr<Block> block) {
  Hash hash = block->Hash();
  uint64_t number = block->NumberU64();
  bool updateHeads = rawdb::ReadCanonicalHash(*db_, number) != hash;
  rawdb::WriteCanonicalHash(*db_, hash, number);
  if (enableTxLookupIndex_ && !cacheConfig_.DownloadOnly) rawdb::WriteTxLookupEntries(*db_, *block);
  rawdb::WriteHeadBlockHash(*db_, hash);
  if (updateHeads) {
    hc_->SetCurrentHeader(*db_, block->Header());
    rawdb::WriteHeadFastBlockHash(*db_, hash);
    storeCurrentFastBlock(block);
  }
  storeCurrentBlock(std::move(block));
}

void BlockChain::Rollback(const std::vector<Hash>& chain) {
  std::unique_lock lock(chainmu_);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const Hash& hash = *it;
    if (auto cur = hc_->CurrentHeader(); cur && cur->Hash() == hash) {
      uint64_t n = cur->Number ? cur->Number->Uint64() : 0;
      if (auto parent = hc_->GetHeader(cur->ParentHash, n - 1))
        hc_->SetCurrentHeader(*db_, *parent);
    }
    if (auto fast = currentFastBlock_.load(); fast && fast->Hash() == hash) {
      if (auto b = GetBlock(fast->ParentHash(), fast->NumberU64() - 1)) {
        rawdb::WriteHeadFastBlockHash(*db_, b->Hash());
        storeCurrentFastBlock(b);
      }
    }
    if (auto cur = currentBlock_.load(); cur && cur->Hash() == hash) {
      if (auto b = GetBlock(cur->ParentHash(), cur->NumberU64() - 1)) {
        rawdb::WriteHeadBlockHash(*db_, b->Hash());
        storeCurrentBlock(b);
      }
    }
  }
  if (auto [n, err] = db_->Commit(); err) log::Crit("Failed to rollback chain markers", "err", err);
  auto head = hc_->CurrentHeader();
  if (Error err = truncateAncient(head && head->Number ? head->Number->Uint64() : 0))
    log::Crit("Truncate ancient store failed", "err", err);
}

Error BlockChain::truncateAncient(uint64_t head) {
  auto [frozen, err] = db_->Ancients();
  // Without an ancient store nothing is frozen, so nothing is truncated.
  if (common::errors::Is(err, ethdb::errNotSupported)) return {};
  if (err) return err;
  if (frozen > head + 1) {
    if (Error terr = db_->TruncateAncients(head + 1)) return terr;
    purgeCaches();
    log::Info("Rewind ancient data", "number", head);
  }
  return {};
}

Error BlockChain::Export(common::io::Writer& w) {
  return ExportN(w, 0, CurrentBlock()->NumberU64());
}

Error BlockChain::ExportN(common::io::Writer& w, uint64_t first, uint64_t last) {
  std::shared_lock lock(chainmu_);
  if (first > last)
    return Errorf("export failed: first ({}) is greater than last ({})", first, last);
  log::Info("Exporting batch of blocks", "count", last - first + 1);
  auto start = clock_.Now();
  auto reported = start;
  for (uint64_t nr = first; nr <= last; ++nr) {
    auto block = GetBlockByNumber(nr);
    if (!block) return Errorf("export failed on #{}: not found", nr);
    auto [bytes, err] = rlp::EncodeToBytes(*block);
    if (err) return err;
    if (auto [n, werr] = w.Write(bytes); werr) return werr;
    auto now = clock_.Now();
    if (now.Sub(reported) >= std::chrono::seconds(8)) {
      log::Info("Exporting blocks", "exported", nr - first, "elapsed",
                common::PrettyDuration(now.Sub(start).count()));
      reported = now;
    }
    if (nr == last) break;  // last may be the highest number
  }
  return {};
}

// ---- trie-backed state and state views ----

std::pair<std::shared_ptr<state::TrieDbState>, Error> BlockChain::GetTrieDbState() {
  if (!trieDbState_.load() && !cacheConfig_.DownloadOnly) {
    auto current = CurrentBlock();
    auto [tds, err] = GetTrieDbStateByBlock(current->Root(), current->NumberU64());
    if (err) return {nullptr, err};
    setTrieDbState(tds);
    log::Info("Creation complete.");
  }
  return {trieDbState_.load(), {}};
}

std::pair<std::shared_ptr<state::TrieDbState>, Error> BlockChain::GetTrieDbStateByBlock(
    const Hash& root, uint64_t blockNr) {
  auto held = trieDbState_.load();
  if (held && held->LastRoot() == root && held->GetBlockNr() == blockNr) return {held, {}};
  log::Info("Creating IntraBlockState from latest state", "block", blockNr, "isNIl", !held,
            "callers", common::debug::CallersList(20));
  std::shared_ptr<state::TrieDbState> tds = state::NewTrieDbState(root, *db_, blockNr);
  tds->SetNoHistory(cacheConfig_.NoHistory);
  tds->SetResolveReads(resolveReads_);
  tds->EnablePreimages(enablePreimages_);
  log::Info("Creation complete.");
  return {tds, {}};
}

void BlockChain::setTrieDbState(std::shared_ptr<state::TrieDbState> tds) {
  log::Warn("trieDbState has been changed", "isNil", !tds, "callers", common::debug::CallersList(20));
  trieDbState_.store(std::move(tds));
}

std::pair<BlockChain::StateView, Error> BlockChain::State() {
  return StateAt(CurrentBlock()->NumberU64());
}

std::pair<BlockChain::StateView, Error> BlockChain::StateAt(uint64_t number) {
  StateView v;
  v.db = state::NewDbState(*db_, number);
  v.ibs = state::New(*v.db);
  return {std::move(v), Error()};
}

std::pair<common::Address, Error> BlockChain::GetAddressFromItsHash(const Hash& hash) {
  // The preimages are read straight from the manager's batch, which the
  // state view would read through anyway.
  auto [value, gerr] = db_->Get(ethdb::AsBytes(common::dbutils::PreimagePrefix), hash.View());
  (void)gerr;  // a failed read is a missing preimage
  if (value.size() != common::Address::kLength) return {common::Address(), ErrNotFound};
  return {common::BytesToAddress(value), {}};
}

std::pair<std::vector<uint8_t>, Error> BlockChain::ByteCode(const common::Address& addr) {
  auto [view, err] = State();
  auto code = view.ibs->GetCode(addr);
  if (!code) return {{}, {}};
  return {std::vector<uint8_t>(code->begin(), code->end()), {}};
}

// ---- readers ----

std::shared_ptr<Block> BlockChain::GetBlock(const Hash& hash, uint64_t number) {
  if (auto cached = blockCache_.Get(hash)) return *cached;
  auto block = rawdb::ReadBlock(*db_, hash, number);
  if (!block) return nullptr;
  blockCache_.Add(hash, block);  // the key the block was stored under is its hash
  return block;
}

std::shared_ptr<Block> BlockChain::GetBlockByHash(const Hash& hash) {
  auto number = hc_->GetBlockNumber(*db_, hash);
  if (!number) return nullptr;
  return GetBlock(hash, *number);
}

std::shared_ptr<Block> BlockChain::GetBlockByNumber(uint64_t number) {
  Hash hash = rawdb::ReadCanonicalHash(*db_, number);
  if (hash == Hash()) return nullptr;
  return GetBlock(hash, number);
}

std::shared_ptr<types::Body> BlockChain::GetBody(const Hash& hash) {
  if (auto cached = bodyCache_.Get(hash)) return *cached;
  auto number = hc_->GetBlockNumber(*db_, hash);
  if (!number) return nullptr;
  auto body = rawdb::ReadBody(*db_, hash, *number);
  if (!body) return nullptr;
  auto shared = std::make_shared<types::Body>(std::move(*body));
  bodyCache_.Add(hash, shared);
  return shared;
}

std::vector<uint8_t> BlockChain::GetBodyRLP(const Hash& hash) {
  if (auto cached = bodyRLPCache_.Get(hash)) return *cached;
  auto number = hc_->GetBlockNumber(*db_, hash);
  if (!number) return {};
  auto body = rawdb::ReadBodyRLP(*db_, hash, *number);
  if (!body.empty()) bodyRLPCache_.Add(hash, body);
  return body;
}

std::shared_ptr<types::Receipts> BlockChain::GetReceiptsByHash(const Hash& hash) {
  if (auto cached = receiptsCache_.Get(hash)) return *cached;
  auto number = rawdb::ReadHeaderNumber(*db_, hash);
  if (!number) return nullptr;
  auto receipts = rawdb::ReadReceipts(*db_, hash, *number, chainConfig_);
  if (!receipts) return nullptr;
  auto shared = std::make_shared<types::Receipts>(std::move(*receipts));
  receiptsCache_.Add(hash, shared);
  return shared;
}

bool BlockChain::HasBlock(const Hash& hash, uint64_t number) {
  if (blockCache_.Contains(hash)) return true;
  return rawdb::HasBody(*db_, hash, number);
}

bool BlockChain::HasFastBlock(const Hash& hash, uint64_t number) {
  if (!HasBlock(hash, number)) return false;
  if (receiptsCache_.Contains(hash)) return true;
  return rawdb::HasReceipts(*db_, hash, number);
}

bool BlockChain::HasBlockAndState(const Hash& hash, uint64_t number) {
  return GetBlock(hash, number) != nullptr;
}

std::vector<Hash> BlockChain::AvailableBlocks() {
  std::vector<Hash> out;
  uint64_t n = CurrentBlock()->NumberU64();
  for (;;) {
    if (out.size() >= kMaxAvailableBlocks) break;
    Hash hash = rawdb::ReadCanonicalHash(*db_, n);
    if (!GetBlock(hash, n)) break;
    out.push_back(hash);
    if (n == 0) break;
    --n;
  }
  return out;
}

std::vector<std::shared_ptr<Block>> BlockChain::GetBlocksFromHash(const Hash& hash, int n) {
  std::vector<std::shared_ptr<Block>> out;
  auto number = hc_->GetBlockNumber(*db_, hash);
  if (!number) return out;
  Hash h = hash;
  uint64_t nr = *number;
  for (int i = 0; i < n; ++i) {
    auto block = GetBlock(h, nr);
    if (!block) break;
    out.push_back(block);
    h = block->ParentHash();
    --nr;
  }
  return out;
}

std::vector<types::Header> BlockChain::GetUnclesInChain(const Block& block, int length) {
  std::vector<types::Header> uncles;
  std::shared_ptr<Block> current;
  const Block* b = &block;
  for (int i = 0; b != nullptr && i < length; ++i) {
    for (const auto& u : b->Uncles()) uncles.push_back(types::CopyHeader(u));
    current = GetBlock(b->ParentHash(), b->NumberU64() - 1);
    b = current.get();
  }
  return uncles;
}

Hash BlockChain::GetCanonicalHash(uint64_t number) { return hc_->GetCanonicalHash(number); }

// ---- events, jobs, contexts ----

event::SubscriptionPtr BlockChain::SubscribeRemovedLogsEvent(
    common::chan::Chan<RemovedLogsEvent>* ch) {
  return scope_.Track(rmLogsFeed_.Subscribe(ch));
}
event::SubscriptionPtr BlockChain::SubscribeChainEvent(common::chan::Chan<ChainEvent>* ch) {
  return scope_.Track(chainFeed_.Subscribe(ch));
}
event::SubscriptionPtr BlockChain::SubscribeChainHeadEvent(
    common::chan::Chan<ChainHeadEvent>* ch) {
  return scope_.Track(chainHeadFeed_.Subscribe(ch));
}
event::SubscriptionPtr BlockChain::SubscribeChainSideEvent(
    common::chan::Chan<ChainSideEvent>* ch) {
  return scope_.Track(chainSideFeed_.Subscribe(ch));
}
event::SubscriptionPtr BlockChain::SubscribeLogsEvent(common::chan::Chan<LogsEvent>* ch) {
  return scope_.Track(logsFeed_.Subscribe(ch));
}
event::SubscriptionPtr BlockChain::SubscribeBlockProcessingEvent(common::chan::Chan<bool>* ch) {
  return scope_.Track(blockProcFeed_.Subscribe(ch));
}

Error BlockChain::addJob() {
  std::shared_lock lock(quitMu_);
  if (procInterrupt_.load() == 1) return Errorf("blockchain is stopped");
  std::lock_guard wg(wgMu_);
  ++wg_;
  return {};
}

void BlockChain::doneJob() {
  std::lock_guard wg(wgMu_);
  if (--wg_ == 0) wgCv_.notify_all();
}

void BlockChain::waitJobs() {
  std::unique_lock lock(quitMu_);
  procInterrupt_.store(1);
  std::unique_lock wg(wgMu_);
  wgCv_.wait(wg, [&] { return wg_ == 0; });
}

void BlockChain::NotifyHeightKnownBlock(uint64_t h) {
  std::lock_guard lock(highestKnownBlockMu_);
  if (h > highestKnownBlock_) highestKnownBlock_ = h;
}

uint64_t BlockChain::GetHeightKnownBlock() {
  std::lock_guard lock(highestKnownBlockMu_);
  return highestKnownBlock_;
}

common::Context BlockChain::WithContext(const common::Context& ctx,
                                        const common::math::BigInt& number) {
  common::Context c = chainConfig_.WithEIPsFlags(ctx, number);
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
  Hash hash = block->Hash();
  futureBlocks_.Add(hash, std::move(block));
}

void BlockChain::SetInsertChain(InsertChainFunc f) {
  std::lock_guard lock(insertMu_);
  insertChain_ = std::move(f);
}

void BlockChain::procFutureBlocks() {
  std::vector<std::shared_ptr<Block>> blocks;
  for (const auto& hash : futureBlocks_.Keys())
    if (auto b = futureBlocks_.Peek(hash)) blocks.push_back(*b);
  if (blocks.empty()) return;
  std::stable_sort(blocks.begin(), blocks.end(),
                   [](const auto& a, const auto& b) { return a->NumberU64() < b->NumberU64(); });
  InsertChainFunc insert;
  {
    std::lock_guard lock(insertMu_);
    insert = insertChain_;
  }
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
      if (sel.index == 1) break;
      procFutureBlocks();
    }
    ticker.Stop();
  }
  loopDone_.Close();
}

void BlockChain::Stop() {
  int32_t expected = 0;
  if (!running_.compare_exchange_strong(expected, 1)) return;
  scope_.Close();
  quit_.Close();
  if (loopStarted_) loopDone_.Recv();
  waitJobs();
  if (pruner_) pruner_->Stop();
  log::Info("Blockchain manager stopped");
}

}  // namespace state::core
