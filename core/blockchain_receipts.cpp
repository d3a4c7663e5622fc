// Receipt-chain import: blocks whose headers are known, stored with their
// receipts without being executed, and the fast-sync head moved to them.
#include <chrono>
#include <mutex>

#include "common/errors/panic.h"
#include "common/format.h"
#include "core/blockchain.h"
#include "core/chain_continuity.h"
#include "core/rawdb/accessors_chain.h"
#include "core/rawdb/accessors_metadata.h"
#include "log/logger.h"

namespace state::core {

using common::Hash;
using common::errors::Error;
using common::errors::Errorf;
using types::Block;

// Tallies filled by writeLive and read by InsertReceiptChain for its closing log record. A block
// counts as processed or ignored, not both.
struct BlockChain::receiptStats {
  int32_t processed = 0;
  int32_t ignored = 0;
  uint64_t size = 0;  // entries written
};

namespace {

Error unknownHeader(const Block& b) {
  return Errorf("containing header #{} [{}\u2026] unknown", b.NumberU64(), shortHex(b.Hash()));
}

}  // namespace

// Checks the whole input, splits it at ancientLimit, and hands the older part to writeAncient
// before the rest goes to writeLive. With blocks 1 to 4 and a limit of 2, split is 2: blocks 1 and
// 2 take the ancient path, 3 and 4 the live one. The headers must have been inserted beforehand.
std::pair<size_t, Error> BlockChain::InsertReceiptChain(const types::Blocks& chain,
                                                        std::span<const types::Receipts> receipts,
                                                        uint64_t ancientLimit) {
  if (Error err = addJob()) return {0, err};
  // Gives the job back on every return below. It is set up only after addJob succeeded, so a
  // refused job is not given back.
  struct endJob {
    BlockChain* bc;
    ~endJob() { bc->doneJob(); }
  } job{this};

  // One list per block: checked before anything is written.
  if (receipts.size() < chain.size()) {
    // The list count is also the index of the first block without one: 2 lists for 4 blocks name
    // item 2.
    const size_t i = receipts.size();
    return {i, Errorf("no receipts for item {} (#{} [{}\u2026]): {} receipt lists for {} blocks", i,
                      chain[i]->NumberU64(), shortHex(chain[i]->Hash()), receipts.size(),
                      chain.size())};
  }
  if (receipts.size() > chain.size())
    return {0, Errorf("{} receipt lists for {} blocks", receipts.size(), chain.size())};
  // Reached with no blocks only when there are no lists either. It has to precede the use of
  // chain.back() further down.
  if (chain.empty()) return {0, Error()};
  if (Error err = checkContiguous(chain, "Non contiguous receipt insert")) return {0, err};

  // Contiguous, so the blocks at or below the limit are a prefix.
  size_t split = 0;
  while (split < chain.size() && chain[split]->NumberU64() <= ancientLimit) ++split;
  const BlockSpan all(chain);

  const auto start = clock_.Now();
  receiptStats stats;
  // Turns an interruption into index 0 with no error, so a stop looks like success to the caller,
  // but the early return skips the summary record. Other errors pass through unchanged.
  auto finish = [](std::pair<size_t, Error> r) {
    if (common::errors::Is(r.second, errInsertionInterrupted)) return std::pair<size_t, Error>{};
    return r;
  };
  if (split > 0) {
    if (auto r = writeAncient(all.first(split)); r.second) return finish(std::move(r));
  }
  if (split < chain.size()) {
    auto r = writeLive(all.subspan(split), receipts.subspan(split), stats);
    if (r.second) return finish(std::move(r));
  }

  const Block& last = *chain.back();
  const common::PrettyDuration elapsed(clock_.Now().Sub(start));
  const common::PrettyAge age(
      std::chrono::system_clock::time_point(std::chrono::seconds(last.Time())));
  const common::StorageSize size(static_cast<double>(stats.size));
  // The ignored count is appended only when it is above zero, so the record's keys vary with the
  // input.
  auto info = [&](auto&&... extra) {
    log::Info("Imported new block receipts", "count", stats.processed, "elapsed", elapsed, "number",
              last.NumberU64(), "hash", last.Hash(), "age", age, "size", size, extra...);
  };
  if (stats.ignored > 0)
    info("ignored", stats.ignored);
  else
    info();
  return {0, Error()};
}

std::pair<size_t, Error> BlockChain::writeAncient(BlockSpan blocks) {
  // Every way out truncates the ancient store back to the fast head.
  struct truncate {
    BlockChain* bc;
    std::shared_ptr<Block> previous;
    // Runs with the fast head as it was on entry. A destructor has no way to return an error, so a
    // failed truncation is logged at critical level; with no fast head there is nothing to do.
    ~truncate() {
      if (!previous) return;
      if (Error err = bc->truncateAncient(previous->NumberU64()))
        log::Crit("Truncate ancient store failed", "err", err);
    }
  } onExit{this, currentFastBlock_.load()};

  const Block& first = *blocks.front();
  if (procInterrupt_.load() == 1) return {0, errInsertionInterrupted};
  if (terminateInsert_ && terminateInsert_(first.Hash(), first.NumberU64()))
    return {0, Errorf("insertion is terminated for testing purpose")};
  if (!hc_->HasHeader(first.Hash(), first.NumberU64())) return {0, unknownHeader(first)};
  common::errors::Fatal("not implemented");
}

// Pairs blocks[i] with receipts[i], so both spans must be cut at the same place. Writes gather in
// a batch; an early return leaves the pending batch uncommitted, while batches committed earlier
// stay in the database.
std::pair<size_t, Error> BlockChain::writeLive(BlockSpan blocks,
                                               std::span<const types::Receipts> receipts,
                                               receiptStats& stats) {
  auto batch = db_->NewBatch();
  const uint64_t ideal = static_cast<uint64_t>(batch->IdealBatchSize());
  for (size_t i = 0; i < blocks.size(); ++i) {
    if (procInterrupt_.load() == 1) return {0, errInsertionInterrupted};
    const Block& block = *blocks[i];
    const Hash hash = block.Hash();
    const uint64_t number = block.NumberU64();
    if (!hc_->HasHeader(hash, number)) return {i, unknownHeader(block)};
    // A block whose body is already stored is skipped whole, so its receipts and lookup entries
    // are not written either.
    if (HasBlock(hash, number)) {
      ++stats.ignored;
      continue;
    }
    // WriteBody fills the senders from the transactions' caches.
    types::Body body{block.Transactions(), {}, block.Uncles()};
    rawdb::WriteBody(common::Background(), *batch, hash, number, body);
    rawdb::WriteReceipts(*batch, hash, number, receipts[i]);
    if (enableTxLookupIndex_) rawdb::WriteTxLookupEntries(*batch, block);
    ++stats.processed;

    // Commits whenever the batch reaches its ideal size, which bounds the memory held on long
    // imports. The size is taken before the commit because the batch is then replaced by a new
    // one.
    if (const uint64_t pending = batch->BatchSize(); pending >= ideal) {
      if (Error err = batch->Commit().second) return {0, err};
      stats.size += pending;
      batch = db_->NewBatch();
    }
  }
  // Writes the remainder. Nothing is pending when all blocks were ignored or when the last one
  // triggered a commit.
  if (const uint64_t pending = batch->BatchSize(); pending > 0) {
    stats.size += pending;
    if (Error err = batch->Commit().second) return {0, err};
  }
  (void)updateFastHead(blocks.back());
  return {0, Error()};
}

// Moves the fast head only if the header head is at or above the new block and the block's total
// difficulty is strictly higher. The result says whether it moved; the import disregards it, so
// the blocks remain stored either way.
bool BlockChain::updateFastHead(const std::shared_ptr<Block>& head) {
  chainWriteLock lock(*this);
  const Hash hash = head->Hash();
  const uint64_t number = head->NumberU64();
  auto header = hc_->CurrentHeader();
  // With the header head at 3 and the new block at 4, the fast head stays put, so it can't run
  // ahead of the headers.
  if (!header || !header->Number || header->Number->Uint64() < number) return false;
  auto fast = CurrentFastBlock();
  // Both difficulties are known for blocks whose headers went in; without
  // one the head stays where it is.
  auto fastTd = hc_->GetTd(*db_, fast->Hash(), fast->NumberU64());
  auto headTd = hc_->GetTd(*db_, hash, number);
  if (!fastTd || !headTd || *fastTd >= *headTd) return false;
  // The database marker and the in-memory head change together under the write lock taken above.
  rawdb::WriteHeadFastBlockHash(*db_, hash);
  storeCurrentFastBlock(head);
  return true;
}

}  // namespace state::core
