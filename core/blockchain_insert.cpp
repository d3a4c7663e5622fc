// Block insertion and writing a block with its state.
#include <algorithm>
#include <chrono>
#include <string>

#include <fmt/format.h>

#include "common/debug/callers.h"
#include "common/errors/panic.h"
#include "common/format.h"
#include "consensus/errors.h"
#include "core/bad_hashes.h"
#include "core/state/db_state_writer.h"
#include "core/blockchain.h"
#include "core/chain_continuity.h"
#include "core/rawdb/accessors_chain.h"
#include "core/rawdb/accessors_metadata.h"
#include "core/tx_cacher.h"
#include "core/types/transaction_signing.h"
#include "log/logger.h"
#include "params/eip_ctx.h"

namespace state::core {

using common::Hash;
using common::errors::Error;
using common::errors::Errorf;
using types::Block;

namespace {

constexpr auto kStatsReportLimit = std::chrono::seconds(8);
constexpr auto kCommitLimit = std::chrono::seconds(60);
constexpr uint64_t kMaxTimeFutureBlocks = 30;

uint64_t systemUnixNow() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
}

}  // namespace

// Running counts of one insertion, for the progress line and the commit
// cadence.
struct BlockChain::insertStats {
  int64_t queued = 0, processed = 0, ignored = 0;
  uint64_t usedGas = 0;
  size_t lastIndex = 0;
  common::mclock::AbsTime startTime;

  bool needToCommit(const BlockChain& bc, const types::Blocks& chain,
                    ethdb::DbWithPendingMutations& batch, size_t index) const {
    if (index + 1 == chain.size()) return true;
    if (bc.clock_.Now().Sub(startTime) >= kCommitLimit) return true;
    return batch.BatchSize() >= static_cast<uint64_t>(batch.IdealBatchSize());
  }

  void report(const BlockChain& bc, const types::Blocks& chain, size_t index,
              ethdb::DbWithPendingMutations& batch, bool toCommit) {
    auto now = bc.clock_.Now();
    auto elapsed = now.Sub(startTime);
    if (!(index + 1 == chain.size() || elapsed >= kStatsReportLimit || toCommit)) return;
    size_t txs = 0;
    for (size_t i = lastIndex; i <= index && i < chain.size(); ++i)
      txs += chain[i]->Transactions().size();
    const auto& end = chain[index];
    double ns = static_cast<double>(std::max<int64_t>(elapsed.count(), 1));
    const auto hash = end->Hash();
    const double mgas = static_cast<double>(usedGas) / 1e6;
    const double mgasps = static_cast<double>(usedGas) * 1000.0 / ns;
    const common::PrettyDuration took(elapsed.count());
    const uint64_t batchSize = batch.BatchSize();
    // "age", "queued" and "ignored" appear only when they say something.
    auto emit = [&](auto&&... extra) {
      log::Info("Imported new chain segment", "blocks", processed, "txs",
                static_cast<uint64_t>(txs), "mgas", mgas, "elapsed", took, "mgasps", mgasps,
                "number", end->NumberU64(), "hash", hash, "batch", batchSize, extra...);
    };
    auto withIgnored = [&](auto&&... pre) {
      if (ignored > 0)
        emit(pre..., "ignored", ignored);
      else
        emit(pre...);
    };
    auto withQueued = [&](auto&&... pre) {
      if (queued > 0)
        withIgnored(pre..., "queued", queued);
      else
        withIgnored(pre...);
    };
    uint64_t nowUnix = bc.unixNow_ ? bc.unixNow_() : systemUnixNow();
    if (nowUnix > end->Time() + 60) {
      std::string age =
          common::PrettyAge(std::chrono::system_clock::time_point(std::chrono::seconds(end->Time())))
              .String(std::chrono::system_clock::time_point(std::chrono::seconds(nowUnix)));
      withQueued("age", age);
    } else {
      withQueued();
    }
    *this = insertStats{};
    startTime = now;
    lastIndex = index + 1;
  }
};

void BlockChain::restoreCommittedHead() {
  if (auto c = committedBlock_.load()) storeCurrentBlock(c);
}

void BlockChain::holdBranch() {
  if (held_) return;  // the first displaced head is the one to beat
  auto head = CurrentBlock();
  held_.emplace(heldBranch{
      hc_->GetTd(*db_, head->Hash(), head->NumberU64()).value_or(common::math::BigInt(0)), head,
      hc_->CurrentHeader(), CurrentFastBlock(), {}});
}

void BlockChain::releaseBranchIfAhead(const Block& block) {
  if (!held_) return;
  auto td = hc_->GetTd(*db_, block.Hash(), block.NumberU64());
  if (!td || td->Cmp(held_->displacedTd) <= 0) return;
  auto events = std::move(held_->events);
  held_.reset();
  for (auto& send : events) send();
}

void BlockChain::abandonBranch() {
  heldBranch branch = std::move(*held_);
  held_.reset();
  log::Warn("Dropping a side branch that does not beat the head", "head",
            branch.head->NumberU64(), "hash", branch.head->Hash(), "reached",
            CurrentBlock()->NumberU64());
  db_->Rollback();
  setTrieDbState(nullptr);
  storeCurrentBlock(branch.head);
  hc_->RestoreCurrentHeader(std::move(branch.header));
  storeCurrentFastBlock(std::move(branch.fastBlock));
}

std::pair<size_t, Error> BlockChain::InsertChain(const common::Context& ctx,
                                                 const types::Blocks& chain) {
  if (chain.empty()) return {0, {}};
  blockProcFeed_.Send(true);
  struct sendFalse {
    BlockChain* bc;
    ~sendFalse() { bc->blockProcFeed_.Send(false); }
  } done{this};

  if (Error err = checkContiguous(chain, "Non contiguous block insert")) return {0, err};
  if (Error err = addJob()) return {0, err};
  common::Context c = WithContext(ctx, chain[0]->Number());
  std::pair<size_t, Error> result;
  {
    std::unique_lock lock(chainmu_);
    result = insertChain(c, chain, true);
  }
  doneJob();
  return result;
}

std::pair<size_t, Error> BlockChain::insertChain(const common::Context& ctxIn,
                                                 const types::Blocks& chainIn, bool verifySeals) {
  common::Context ctx = ctxIn;
  auto head = CurrentBlock();
  log::Info("Inserting chain", "start", chainIn.front()->NumberU64(), "end",
            chainIn.back()->NumberU64(), "current", head->NumberU64(), "currentHeader",
            hc_->CurrentHeader()->Number->Uint64(), "callers", common::debug::CallersList(20));
  if (procInterrupt_.load() == 1) return {0, {}};

  senderCacher().recoverFromBlocks(types::MakeSigner(chainConfig_, chainIn[0]->Number()),
                                   chainIn);

  insertStats stats;
  stats.startTime = clock_.Now();
  std::shared_ptr<Block> lastCanon;
  struct headEvent {
    BlockChain* bc;
    std::shared_ptr<Block>* lastCanon;
    ~headEvent() {
      if (*lastCanon && (*lastCanon)->Hash() == bc->CurrentBlock()->Hash())
        bc->chainHeadFeed_.Send(ChainHeadEvent{*lastCanon});
    }
  } sendHead{this, &lastCanon};
  // After sendHead, so that it runs first: a dropped branch announces no head.
  struct dropShortBranch {
    BlockChain* bc;
    ~dropShortBranch() {
      if (bc->held_) bc->abandonBranch();
    }
  } dropOnExit{this};

  std::vector<types::Header> headers;
  headers.reserve(chainIn.size());
  for (const auto& b : chainIn) headers.push_back(b->Header());
  std::vector<bool> seals(chainIn.size(), verifySeals);
  auto verification = engine_.VerifyHeaders(*this, headers, seals);
  struct closeAbort {
    consensus::AbortChan abort;
    ~closeAbort() {
      if (!abort->Closed()) abort->Close();
    }
  } abortOnExit{verification.abort};
  auto nextResult = [&]() -> Error {
    auto r = verification.results->Recv();
    return r ? *r : Error();
  };

  const auto& first = chainIn.front();
  common::math::BigInt externTd(0);
  std::optional<common::math::BigInt> parentTd;
  if (first->NumberU64() != 0) {
    parentTd = hc_->GetTd(*db_, first->ParentHash(), first->NumberU64() - 1);
    if (parentTd) externTd = *parentTd;
  }
  auto localTd = hc_->GetTd(*db_, head->Hash(), head->NumberU64()).value_or(common::math::BigInt(0));

  size_t verifyFrom = 0;
  for (; verifyFrom < chainIn.size() && localTd.Cmp(externTd) >= 0; ++verifyFrom) {
    if (Error err = nextResult()) {
      reportBlock(chainIn[verifyFrom], {}, err);
      return {0, err};
    }
    externTd += chainIn[verifyFrom]->Difficulty();
  }

  if (localTd.Cmp(externTd) >= 0) {
    log::Warn("Ignoring the chain segment because of insufficient difficulty", "external",
              externTd.String(), "local", localTd.String(), "insertingNumber", first->NumberU64(),
              "currentNumber", head->NumberU64(), "callers", common::debug::CallersList(20));
    // Without the parent's total the running totals have no start: refuse
    // rather than store made-up values.
    if (!parentTd) return {0, consensus::ErrUnknownAncestor};
    common::math::BigInt td = *parentTd;
    for (const auto& b : chainIn) {
      log::Warn("Saving", "block", b->NumberU64(), "hash", b->Hash());
      td = b->Difficulty() + td;
      rawdb::WriteBlock(ctx, *db_, *b);
      rawdb::WriteTd(*db_, b->Hash(), b->NumberU64(), td);
    }
    return {0, {}};
  }

  auto missingParent = [&](const Hash& h) -> std::pair<size_t, Error> {
    log::Error("chain segment could not be inserted, missing parent", "hash", h);
    return {0, Errorf("chain segment could not be inserted, missing parent {:x}", h)};
  };
  auto parent = GetBlock(first->ParentHash(), first->NumberU64() - 1);
  if (!parent) return missingParent(first->ParentHash());

  types::Blocks preBlocks;
  uint64_t n = first->NumberU64() - 1;
  Hash h = first->ParentHash();
  while (rawdb::ReadCanonicalHash(*db_, n) != h) {
    log::Warn("Chain segment's parent not on canonical hash, adding to pre-blocks", "block", n,
              "hash", h);
    preBlocks.push_back(parent);
    h = parent->ParentHash();
    --n;
    parent = GetBlock(h, n);
    if (!parent) return missingParent(h);
  }
  std::reverse(preBlocks.begin(), preBlocks.end());
  types::Blocks chain = preBlocks;
  chain.insert(chain.end(), chainIn.begin(), chainIn.end());
  if (!preBlocks.empty())
    senderCacher().recoverFromBlocks(types::MakeSigner(chainConfig_, chain[0]->Number()), chain);

  auto dropState = [&] { setTrieDbState(nullptr); };
  for (size_t i = 0; i < chain.size(); ++i) {
    const auto& block = chain[i];
    auto blockStart = clock_.Now();
    if (procInterrupt_.load() == 1) {
      log::Debug("Premature abort during blocks processing");
      return {0, {}};
    }
    bool isPre = i < preBlocks.size();
    size_t index = isPre ? 0 : i - preBlocks.size();
    if (BadHashes.count(block->Hash()) != 0) {
      reportBlock(block, {}, ErrBlacklistedHash);
      return {index, ErrBlacklistedHash};
    }
    Error err;
    if (!isPre && index >= verifyFrom) err = nextResult();
    if (!err) {
      ctx = params::GetNoHistoryByBlock(ctx, block->Number()).first;
      err = validator_->ValidateBody(ctx, *block);
    }
    if (err) {
      if (err == Error(ErrKnownBlock)) {
        if (CurrentBlock()->NumberU64() >= block->NumberU64()) {
          ++stats.ignored;
          continue;
        }
        err = Error();
      } else if (err == Error(consensus::ErrFutureBlock)) {
        uint64_t limit = (unixNow_ ? unixNow_() : systemUnixNow()) + kMaxTimeFutureBlocks;
        if (block->Time() > limit) return {index, Errorf("future block: {} > {}", block->Time(), limit)};
        AddFutureBlock(block);
        ++stats.queued;
        continue;
      } else if (err == Error(consensus::ErrUnknownAncestor) &&
                 futureBlocks_.Contains(block->ParentHash())) {
        AddFutureBlock(block);
        ++stats.queued;
        continue;
      } else if (err == Error(consensus::ErrPrunedAncestor)) {
        common::errors::Fatalf("{}", err.Message());
      } else {
        reportBlock(block, {}, err);
        return {index, err};
      }
    }
    std::shared_ptr<Block> blockParent = i == 0 ? parent : chain[i - 1];

    std::shared_ptr<state::TrieDbState> tds;
    Hash currentRoot;
    if (!cacheConfig_.DownloadOnly) {
      tds = trieDbState_.load();
      if (!tds) {
        auto [got, terr] = GetTrieDbState();
        if (terr) return {index, terr};
        tds = got;
      }
      currentRoot = tds->LastRoot();
    }
    if (blockParent && !cacheConfig_.DownloadOnly && currentRoot != blockParent->Root()) {
      log::Info("Rewinding from", "block", CurrentBlock()->NumberU64(), "to block", n, "root",
                currentRoot.Hex(), "parentRoot", blockParent->Root().Hex());
      if (auto [w, cerr] = db_->Commit(); cerr) {
        log::Error("Could not commit chainDb before rewinding", "error", cerr);
        restoreCommittedHead();
        db_->Rollback();
        dropState();
        return {0, cerr};
      }
      committedBlock_.store(CurrentBlock());
      // The head just committed stays the committed head until the branch
      // beats it: the unwinding, the reorganisation to the fork point and
      // the branch's blocks wait in the batch, so that a failure on the way
      // (a bad block, a future block, an interrupt) drops them all.
      holdBranch();
      if (Error uerr = tds->UnwindTo(n)) {
        db_->Rollback();
        log::Error("Could not rewind", "error", uerr);
        dropState();
        return {0, uerr};
      }
      Hash root = tds->LastRoot();
      if (root != blockParent->Root()) {
        log::Error("Incorrect rewinding", "root", fmt::format("{:x}", root), "expected",
                   fmt::format("{:x}", blockParent->Root()));
        db_->Rollback();
        dropState();
        return {0, Errorf("incorrect rewinding: wrong root {:x}, expected {:x}", root,
                          blockParent->Root())};
      }
      if (Error rerr = reorg(CurrentBlock(), blockParent)) {
        db_->Rollback();
        dropState();
        return {0, rerr};
      }
    }

    types::Receipts receipts;
    std::vector<std::shared_ptr<types::Log>> logs;
    uint64_t usedGas = 0;
    std::unique_ptr<state::IntraBlockState> ibs;
    if (!cacheConfig_.DownloadOnly) {
      ibs = state::New(*tds);
      auto res = processor_->PreProcess(*block, *ibs, *tds, vmConfig_);
      receipts = std::move(res.receipts);
      logs.assign(res.logs.begin(), res.logs.end());
      usedGas = res.usedGas;
      Error perr = res.err;
      bool reuse = true;
      if (!perr) perr = validator_->ValidateGasAndRoot(*block, res.root, usedGas, *tds);
      if (!perr) {
        reuse = false;
        perr = processor_->PostProcess(*block, *tds, receipts);
      }
      if (!perr) perr = validator_->ValidateReceipts(*block, receipts);
      if (perr) {
        rollbackBadBlock(block, receipts, perr, reuse);
        return {index, perr};
      }
    }
    auto proctime = clock_.Now().Sub(blockStart);
    auto [status, werr] =
        writeBlockWithState(ctx, block, receipts, logs, ibs.get(), tds.get(), false);
    if (werr) {
      db_->Rollback();
      dropState();
      restoreCommittedHead();
      return {index, werr};
    }
    releaseBranchIfAhead(*block);
    if (status == WriteStatus::CanonStatTy) {
      log::Debug("Inserted new block", "number", block->NumberU64(), "hash", block->Hash(),
                 "uncles", static_cast<uint64_t>(block->Uncles().size()), "txs",
                 static_cast<uint64_t>(block->Transactions().size()), "gas", block->GasUsed(),
                 "elapsed", common::PrettyDuration(clock_.Now().Sub(blockStart).count()), "root",
                 block->Root());
      lastCanon = block;
      gcproc_ += proctime;
    }
    ++stats.processed;
    stats.usedGas += usedGas;
    bool toCommit = stats.needToCommit(*this, chain, *db_, i);
    stats.report(*this, chain, i, *db_, toCommit);
    if (toCommit && !held_) {
      auto [written, cerr] = db_->Commit();
      if (cerr) {
        log::Error("Could not commit chainDb", "error", cerr);
        db_->Rollback();
        dropState();
        restoreCommittedHead();
        return {0, cerr};
      }
      committedBlock_.store(CurrentBlock());
      if (auto held = trieDbState_.load()) held->EvictTries(false);
      log::Info("Database", "size", db_->DiskSize(), "written", written);
    }
  }
  return {0, {}};
}

std::pair<WriteStatus, Error> BlockChain::WriteBlockWithState(
    const common::Context& ctx, const std::shared_ptr<Block>& block,
    const types::Receipts& receipts, const std::vector<std::shared_ptr<types::Log>>& logs,
    state::IntraBlockState* ibs, state::TrieDbState* tds, bool emitHeadEvent) {
  if (Error err = addJob()) return {WriteStatus::NonStatTy, err};
  std::pair<WriteStatus, Error> result;
  {
    std::unique_lock lock(chainmu_);
    result = writeBlockWithState(ctx, block, receipts, logs, ibs, tds, emitHeadEvent);
  }
  doneJob();
  return result;
}

std::pair<WriteStatus, Error> BlockChain::writeBlockWithState(
    const common::Context& ctx, const std::shared_ptr<Block>& block,
    const types::Receipts& receipts, const std::vector<std::shared_ptr<types::Log>>& logs,
    state::IntraBlockState* ibs, state::TrieDbState* tds, bool emitHeadEvent) {
  auto current = CurrentBlock();
  uint64_t number = block->NumberU64();
  auto ptd = hc_->GetTd(*db_, block->ParentHash(), number - 1);
  if (!ptd) return {WriteStatus::NonStatTy, consensus::ErrUnknownAncestor};
  common::math::BigInt externTd = block->Difficulty() + *ptd;
  if (common::IsCanceled(ctx)) return {WriteStatus::NonStatTy, ctx.Err()};

  rawdb::WriteTd(*db_, block->Hash(), number, externTd);
  rawdb::WriteBlock(ctx, *db_, *block);
  if (tds) tds->SetBlockNr(number);
  common::Context c = WithContext(ctx, block->Number());
  if (ibs && tds) {
    auto writer = tds->DbStateWriter();
    if (Error err = ibs->CommitBlock(c, *writer)) return {WriteStatus::NonStatTy, err};
    if (Error err = writer->WriteChangeSets()) return {WriteStatus::NonStatTy, err};
    if (!cacheConfig_.NoHistory)
      if (Error err = writer->WriteHistory()) return {WriteStatus::NonStatTy, err};
  }
  if (enableReceipts_ && !cacheConfig_.DownloadOnly)
    rawdb::WriteReceipts(*db_, block->Hash(), number, receipts);
  if (block->ParentHash() != current->Hash())
    if (Error err = reorg(current, block)) return {WriteStatus::NonStatTy, err};
  if (ibs && enablePreimages_ && !cacheConfig_.DownloadOnly) {
    std::unordered_map<Hash, std::vector<uint8_t>> preimages;
    for (const auto& [k, v] : ibs->Preimages()) preimages.emplace(k, v);
    rawdb::WritePreimages(*db_, preimages);
  }
  writeHeadBlock(block);
  futureBlocks_.Remove(block->Hash());

  announce([this, block, logs, emitHeadEvent] {
    chainFeed_.Send(ChainEvent{block, block->Hash(), logs});
    if (!logs.empty()) logsFeed_.Send(logs);
    if (emitHeadEvent) chainHeadFeed_.Send(ChainHeadEvent{block});
  });
  return {WriteStatus::CanonStatTy, {}};
}

}  // namespace state::core
