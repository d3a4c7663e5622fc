// The chain manager's heads: loading them at start-up, resetting to the
// genesis, rewinding (SetHead, Rollback), writing a new head, and exporting
// the canonical chain.
#include <string>

#include "common/errors/panic.h"
#include "common/format.h"
#include "core/blockchain.h"
#include "core/rawdb/accessors_chain.h"
#include "core/rawdb/accessors_metadata.h"
#include "log/logger.h"
#include "metrics/gauge.h"
#include "rlp/encode.h"

namespace state::core {

using common::Hash;
using common::errors::Error;
using common::errors::Errorf;
using types::Block;

namespace {

// Registered on the first call and kept in a function-local static, so later calls reuse the same
// gauge.
metrics::Gauge& headBlockGauge() {
  static const std::shared_ptr<metrics::Gauge> g = metrics::NewRegisteredGauge("chain/head/block");
  return *g;
}
metrics::Gauge& headFastBlockGauge() {
  static const std::shared_ptr<metrics::Gauge> g =
      metrics::NewRegisteredGauge("chain/head/receipt");
  return *g;
}

}  // namespace

// Reading the head before one is stored is fatal. Code that can run that early, such as the step
// built by rewindUpdate, loads currentBlock_ directly and tests it instead.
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

// Changes the head in memory only; the head hash in the database is written separately, as in
// writeHeadBlock. The gauge is updated first because the move leaves b empty.
void BlockChain::storeCurrentBlock(std::shared_ptr<Block> b) {
  headBlockGauge().Update(static_cast<int64_t>(b->NumberU64()));
  currentBlock_.store(std::move(b));
}

void BlockChain::storeCurrentFastBlock(std::shared_ptr<Block> b) {
  headFastBlockGauge().Update(static_cast<int64_t>(b->NumberU64()));
  currentFastBlock_.store(std::move(b));
}

// Restores the three heads from the hashes stored in the database. The full block is the anchor:
// without it the chain goes back to the genesis, while a missing header or fast block only falls
// back to the full block.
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
  // The stored header head may differ from the full block, for instance when headers run ahead of
  // bodies. If its hash is absent or the header cannot be found, the full block's header stays in
  // use.
  if (Hash hh = rawdb::ReadHeadHeaderHash(*db_); hh != Hash()) {
    if (auto h = hc_->GetHeaderByHash(hh)) currentHeader = types::CopyHeader(*h);
  }
  hc_->SetCurrentHeader(*db_, currentHeader);

  // Stored first as the fallback, so a fast head exists even when the marker is absent or names a
  // block that cannot be loaded.
  storeCurrentFastBlock(current);
  if (Hash hf = rawdb::ReadHeadFastBlockHash(*db_); hf != Hash()) {
    if (auto b = GetBlockByHash(hf)) storeCurrentFastBlock(b);
  }

  auto report = [&](const char* msg, const types::Header& h) {
    uint64_t number = h.Number ? h.Number->Uint64() : 0;
    Hash hash = h.Hash();
    auto td = hc_->GetTd(*db_, hash, number);
    common::PrettyAge age(std::chrono::system_clock::time_point(std::chrono::seconds(h.Time)));
    log::Info(msg, "number", number, "hash", hash, "td", td ? td->String() : std::string("<nil>"),
              "age", age.String());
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

// Writes the genesis and its total difficulty before any head refers to them, then points every
// head in memory at it.
void BlockChain::writeGenesisHead(std::shared_ptr<Block> genesis) {
  rawdb::WriteTd(*db_, genesis->Hash(), genesis->NumberU64(), genesis->Difficulty());
  rawdb::WriteBlock(common::Background(), *db_, *genesis);
  writeHeadBlock(genesis);
  genesisBlock_ = genesis;
  storeCurrentBlock(genesis);
  hc_->SetGenesis(genesis->Header());
  // writeHeadBlock leaves the header and fast heads alone when this genesis is already canonical
  // at its number, so both are set here regardless.
  hc_->SetCurrentHeader(*db_, genesis->Header());
  storeCurrentFastBlock(genesis);
}

// Builds the step that the header chain's SetHead runs to pull the block heads down with the
// header. Only a head above the header moves: with the header at 110, a full head at 100 stays,
// while a fast head at 120 drops to block 110.
HeaderChain::UpdateStep BlockChain::rewindUpdate() {
  return [this](ethdb::Putter& markers, const types::Header& header) {
    uint64_t number = header.Number ? header.Number->Uint64() : 0;
    Hash hash = header.Hash();
    auto replacement = [&] {
      // A header can exist without its block; the genesis then becomes the head, so the head is
      // still a block that can be loaded.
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
    // Ancients gives a count and block numbers start at 0, so with 100 frozen, block 99 passes the
    // test (100 >= 99 + 1) and block 100 does not. Frozen blocks return early; the others, and
    // every block when the count cannot be read, have body and receipts deleted through the batch.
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

// Must follow a rewind, or lookups could still be answered from entries of removed blocks. Queued
// future blocks are dropped as well.
void BlockChain::purgeCaches() {
  bodyCache_.Purge();
  bodyRLPCache_.Purge();
  receiptsCache_.Purge();
  blockCache_.Purge();
  txLookupCache_.Purge();
  futureBlocks_.Purge();
}

// One write lock covers the rewind, the purge and the reload. The purge comes before loadLastState
// so that the heads are looked up afresh.
Error BlockChain::SetHead(uint64_t head) {
  log::Warn("Rewinding blockchain", "target", head);
  chainWriteLock lock(*this);
  hc_->SetHead(head, rewindUpdate(), rewindDelete());
  purgeCaches();
  return loadLastState();
}

// An unknown hash returns an error and leaves the head as it was. The lock is needed only for the
// store, so the lookup and the log line stay outside it.
Error BlockChain::FastSyncCommitHead(const Hash& hash) {
  auto block = GetBlockByHash(hash);
  if (!block)
    return Errorf("non existent block [{}\u2026]",
                  common::detail::FormatBytes(hash.View().first(4), 'x'));
  {
    chainWriteLock lock(*this);
    storeCurrentBlock(block);
  }
  log::Info("Committed new head block", "number", block->NumberU64(), "hash", hash);
  return {};
}

Error BlockChain::Reset() { return ResetWithGenesisBlock(genesisBlock_); }

Error BlockChain::ResetWithGenesisBlock(std::shared_ptr<Block> genesis) {
  // SetHead takes the chain write lock itself, so the lock below is taken only after it returns.
  // If it fails, the new genesis is not written.
  if (Error err = SetHead(0)) return err;
  chainWriteLock lock(*this);
  writeGenesisHead(std::move(genesis));
  return {};
}

void BlockChain::writeHeadBlock(std::shared_ptr<Block> block) {
  Hash hash = block->Hash();
  uint64_t number = block->NumberU64();
  // Must be read before the canonical hash is overwritten, or the two would always match. A block
  // that is already canonical leaves the header and fast heads alone, since they may be further
  // on: with headers at 120, writing canonical block 100 moves only the full head.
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

// Expects the hashes in ascending order and walks them backwards, so each head steps down parent
// by parent. For blocks 101, 102, 103 and a head at 103, it goes to 102, 101 and then 100. A head
// that matches no hash, or whose parent cannot be loaded, stays put.
void BlockChain::Rollback(const std::vector<Hash>& chain) {
  chainWriteLock lock(*this);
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
  // The lowered markers are committed before the ancient store is cut, so the stored heads do not
  // point at blocks already truncated.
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
  // Blocks 0 to head make head + 1 items. With head 50 and 80 frozen, 80 > 51 cuts the store to 51
  // items; with 51 or fewer frozen nothing changes and the caches are kept.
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

// Writes the canonical blocks first to last, both included, as consecutive RLP encodings. The read
// lock is held throughout, so a slow writer holds up chain writes. A missing block or failed write
// ends the export, with the earlier blocks already in w.
Error BlockChain::ExportN(common::io::Writer& w, uint64_t first, uint64_t last) {
  common::sync::ReaderLock lock(chainmu_);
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
    // Progress is logged at most once every eight seconds, checked after each block.
    if (now.Sub(reported) >= std::chrono::seconds(8)) {
      log::Info("Exporting blocks", "exported", nr - first, "elapsed",
                common::PrettyDuration(now.Sub(start).count()));
      reported = now;
    }
    if (nr == last) break;  // last may be the highest number
  }
  return {};
}

}  // namespace state::core
