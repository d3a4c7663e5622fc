// Block insertion and writing a block with its state.
//
// insertChain reads as its steps, each a member function below:
//   decideDifficulty     headers verified ahead while the local chain is not
//                        beaten; a segment that never beats it is only
//                        stored (storeSegment)
//   collectPreBlocks     stored side-branch blocks down to the canonical fork
//                        point go first
//   and for each block:
//     judgeBlock         bad hash, header and body verdicts: process, skip
//                        (known or queued) or end the insertion
//     insertionState     the trie-backed state (none with DownloadOnly)
//     rewindToParent     unless the state stands at the block's parent
//                        (beside reorg, in blockchain_reorg.cpp)
//     executeAndValidate
//     writeAndAnnounce   the block written with its state, counted, reported
//     commitIfDue        the batch committed at the end, after a minute or
//                        once it is large
// A failure after the state has changed goes through discardPending (or,
// for a bad block, rollbackBadBlock).
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "common/debug/callers.h"
#include "common/errors/panic.h"
#include "common/format.h"
#include "consensus/errors.h"
#include "core/bad_hashes.h"
#include "core/blockchain.h"
#include "core/chain_continuity.h"
#include "core/rawdb/accessors_chain.h"
#include "core/rawdb/accessors_metadata.h"
#include "core/state/db_state_writer.h"
#include "core/tx_cacher.h"
#include "core/types/transaction_signing.h"
#include "log/logger.h"
#include "params/eip_ctx.h"

namespace state::core {

using common::Hash;
using common::errors::Error;
using common::errors::Errorf;
using common::math::BigInt;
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
          common::PrettyAge(
              std::chrono::system_clock::time_point(std::chrono::seconds(end->Time())))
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

// One call of insertChain: the segment and, once the pre-blocks are known,
// the chain it executes; the header verdicts still to take; the counts; and
// the last block that became the head.
struct BlockChain::insertion {
  insertion(BlockChain& b, const common::Context& c, const types::Blocks& s, bool seals)
      : bc(b), ctx(c), segment(s), verifySeals(seals) {}
  // Every way out: stops the header checks still running, drops a side
  // branch that has not beaten the head it displaced (it then announces no
  // head), and announces the last block that became the head if it still is.
  ~insertion() {
    if (verification.abort && !verification.abort->Closed()) verification.abort->Close();
    if (bc.held_) bc.abandonBranch();
    if (lastCanon && lastCanon->Hash() == bc.CurrentBlock()->Hash())
      bc.chainHeadFeed_.Send(ChainHeadEvent{lastCanon});
  }
  insertion(const insertion&) = delete;
  insertion& operator=(const insertion&) = delete;

  // The segment's position of chain position i (0 for a pre-block).
  size_t indexOf(size_t i) const { return i < preBlocks ? 0 : i - preBlocks; }
  const std::shared_ptr<Block>& parentOf(size_t i) const { return i == 0 ? parent : chain[i - 1]; }
  // The header verdict of the next segment block.
  Error nextVerdict() {
    auto r = verification.results->Recv();
    return r ? *r : Error();
  }

  BlockChain& bc;
  common::Context ctx;  // the working context, replaced block by block
  const types::Blocks& segment;
  const bool verifySeals;
  types::Blocks chain;  // the pre-blocks, then the segment
  size_t preBlocks = 0;
  // Segment blocks whose verdict decideDifficulty has taken.
  size_t verifyFrom = 0;
  std::optional<BigInt> parentTd;  // of the segment's parent, when known
  BigInt externTd{0};
  BigInt localTd{0};
  std::shared_ptr<Block> parent;  // of chain[0]: the canonical fork point
  uint64_t forkNumber = 0;
  consensus::Verification verification;
  insertStats stats;
  std::shared_ptr<Block> lastCanon;
};

// What executeAndValidate leaves for the write.
struct BlockChain::executedBlock {
  types::Receipts receipts;
  std::vector<std::shared_ptr<types::Log>> logs;
  uint64_t usedGas = 0;
  std::unique_ptr<state::IntraBlockState> ibs;  // none with DownloadOnly
};

void BlockChain::restoreCommittedHead() {
  if (auto c = committedBlock_.load()) storeCurrentBlock(c);
}

void BlockChain::discardPending() {
  db_->Rollback();
  setTrieDbState(nullptr);
  restoreCommittedHead();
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
    chainWriteLock lock(*this);
    result = insertChain(c, chain, true);
  }
  doneJob();
  return result;
}

std::pair<size_t, Error> BlockChain::insertChain(const common::Context& ctx,
                                                 const types::Blocks& segment, bool verifySeals) {
  log::Info("Inserting chain", "start", segment.front()->NumberU64(), "end",
            segment.back()->NumberU64(), "current", CurrentBlock()->NumberU64(), "currentHeader",
            hc_->CurrentHeader()->Number->Uint64(), "callers", common::debug::CallersList(20));
  if (procInterrupt_.load() == 1) return {0, {}};
  senderCacher().recoverFromBlocks(types::MakeSigner(chainConfig_, segment[0]->Number()), segment);

  insertion ins(*this, ctx, segment, verifySeals);
  ins.stats.startTime = clock_.Now();
  if (Error err = decideDifficulty(ins)) return {0, err};
  if (ins.localTd.Cmp(ins.externTd) >= 0) {
    log::Warn("Ignoring the chain segment because of insufficient difficulty", "external",
              ins.externTd.String(), "local", ins.localTd.String(), "insertingNumber",
              segment.front()->NumberU64(), "currentNumber", CurrentBlock()->NumberU64(), "callers",
              common::debug::CallersList(20));
    return {0, storeSegment(ins)};
  }
  if (Error err = collectPreBlocks(ins)) return {0, err};

  for (size_t i = 0; i < ins.chain.size(); ++i) {
    const auto blockStart = clock_.Now();
    if (procInterrupt_.load() == 1) {
      log::Debug("Premature abort during blocks processing");
      return {0, {}};
    }
    const size_t index = ins.indexOf(i);
    auto [verdict, err] = judgeBlock(ins, i);
    if (verdict == blockVerdict::kEnd) return {index, err};
    if (verdict == blockVerdict::kSkip) continue;
    auto [tds, serr] = insertionState();
    if (serr) return {index, serr};
    if (Error rerr = rewindToParent(tds.get(), ins.parentOf(i), ins.forkNumber)) return {0, rerr};
    auto [executed, xerr] = executeAndValidate(ins.chain[i], tds.get());
    if (xerr) return {index, xerr};
    if (Error werr = writeAndAnnounce(ins, i, executed, tds.get(), blockStart)) {
      return {index, werr};
    }
    if (Error cerr = commitIfDue(ins, i, executed.usedGas)) return {0, cerr};
  }
  return {0, {}};
}

Error BlockChain::decideDifficulty(insertion& ins) {
  std::vector<types::Header> headers;
  headers.reserve(ins.segment.size());
  for (const auto& b : ins.segment) headers.push_back(b->Header());
  std::vector<bool> seals(ins.segment.size(), ins.verifySeals);
  ins.verification = engine_.VerifyHeaders(*this, headers, seals);

  const auto& first = ins.segment.front();
  if (first->NumberU64() != 0) {
    ins.parentTd = hc_->GetTd(*db_, first->ParentHash(), first->NumberU64() - 1);
    if (ins.parentTd) ins.externTd = *ins.parentTd;
  }
  auto head = CurrentBlock();
  ins.localTd = hc_->GetTd(*db_, head->Hash(), head->NumberU64()).value_or(BigInt(0));
  for (; ins.verifyFrom < ins.segment.size() && ins.localTd.Cmp(ins.externTd) >= 0;
       ++ins.verifyFrom) {
    const auto& block = ins.segment[ins.verifyFrom];
    if (Error err = ins.nextVerdict()) {
      reportBlock(block, {}, err);
      return err;
    }
    ins.externTd += block->Difficulty();
  }
  return {};
}

Error BlockChain::storeSegment(insertion& ins) {
  // Without the parent's total the running totals have no start: refuse
  // rather than store made-up values.
  if (!ins.parentTd) return consensus::ErrUnknownAncestor;
  BigInt td = *ins.parentTd;
  for (const auto& b : ins.segment) {
    log::Warn("Saving", "block", b->NumberU64(), "hash", b->Hash());
    td = b->Difficulty() + td;
    rawdb::WriteBlock(ins.ctx, *db_, *b);
    rawdb::WriteTd(*db_, b->Hash(), b->NumberU64(), td);
  }
  return {};
}

Error BlockChain::collectPreBlocks(insertion& ins) {
  auto missingParent = [](const Hash& h) {
    log::Error("chain segment could not be inserted, missing parent", "hash", h);
    return Errorf("chain segment could not be inserted, missing parent {:x}", h);
  };
  const auto& first = ins.segment.front();
  uint64_t n = first->NumberU64() - 1;
  Hash h = first->ParentHash();
  ins.parent = GetBlock(h, n);
  if (!ins.parent) return missingParent(h);
  types::Blocks preBlocks;
  while (rawdb::ReadCanonicalHash(*db_, n) != h) {
    log::Warn("Chain segment's parent not on canonical hash, adding to pre-blocks", "block", n,
              "hash", h);
    preBlocks.push_back(ins.parent);
    h = ins.parent->ParentHash();
    --n;
    ins.parent = GetBlock(h, n);
    if (!ins.parent) return missingParent(h);
  }
  ins.forkNumber = n;
  ins.preBlocks = preBlocks.size();
  ins.chain.assign(preBlocks.rbegin(), preBlocks.rend());
  ins.chain.insert(ins.chain.end(), ins.segment.begin(), ins.segment.end());
  if (ins.preBlocks != 0) {
    senderCacher().recoverFromBlocks(types::MakeSigner(chainConfig_, ins.chain[0]->Number()),
                                     ins.chain);
  }
  return {};
}

std::pair<BlockChain::blockVerdict, Error> BlockChain::judgeBlock(insertion& ins, size_t i) {
  const auto& block = ins.chain[i];
  if (BadHashes.count(block->Hash()) != 0) {
    reportBlock(block, {}, ErrBlacklistedHash);
    return {blockVerdict::kEnd, ErrBlacklistedHash};
  }
  // Pre-blocks and the blocks decideDifficulty verified have no verdict left.
  Error err;
  if (i >= ins.preBlocks && ins.indexOf(i) >= ins.verifyFrom) err = ins.nextVerdict();
  if (!err) {
    ins.ctx = params::GetNoHistoryByBlock(ins.ctx, block->Number()).first;
    err = validator_->ValidateBody(ins.ctx, *block);
  }
  if (!err) return {blockVerdict::kProcess, {}};
  auto queue = [&] {
    AddFutureBlock(block);
    ++ins.stats.queued;
    return std::pair{blockVerdict::kSkip, Error()};
  };
  if (err == Error(ErrKnownBlock)) {
    // Known above the head: executed again.
    if (CurrentBlock()->NumberU64() < block->NumberU64()) return {blockVerdict::kProcess, {}};
    ++ins.stats.ignored;
    return {blockVerdict::kSkip, {}};
  }
  if (err == Error(consensus::ErrFutureBlock)) {
    uint64_t limit = (unixNow_ ? unixNow_() : systemUnixNow()) + kMaxTimeFutureBlocks;
    if (block->Time() > limit) {
      return {blockVerdict::kEnd, Errorf("future block: {} > {}", block->Time(), limit)};
    }
    return queue();
  }
  if (err == Error(consensus::ErrUnknownAncestor) && futureBlocks_.Contains(block->ParentHash())) {
    return queue();
  }
  if (err == Error(consensus::ErrPrunedAncestor)) common::errors::Fatalf("{}", err.Message());
  reportBlock(block, {}, err);
  return {blockVerdict::kEnd, err};
}

std::pair<std::shared_ptr<state::TrieDbState>, Error> BlockChain::insertionState() {
  if (cacheConfig_.DownloadOnly) return {nullptr, {}};
  if (auto tds = trieDbState_.load()) return {tds, {}};
  return GetTrieDbState();
}

std::pair<BlockChain::executedBlock, Error> BlockChain::executeAndValidate(
    const std::shared_ptr<Block>& block, state::TrieDbState* tds) {
  executedBlock out;
  if (cacheConfig_.DownloadOnly) return {std::move(out), Error()};
  out.ibs = state::New(*tds);
  auto res = processor_->PreProcess(*block, *out.ibs, *tds, vmConfig_);
  out.receipts = std::move(res.receipts);
  out.logs.assign(res.logs.begin(), res.logs.end());
  out.usedGas = res.usedGas;
  // A failure of execution or of the root check may keep the trie: it has
  // not taken the block's receipts' roots yet.
  Error err = res.err;
  bool reuse = true;
  if (!err) err = validator_->ValidateGasAndRoot(*block, res.root, out.usedGas, *tds);
  if (!err) {
    reuse = false;
    err = processor_->PostProcess(*block, *tds, out.receipts);
  }
  if (!err) err = validator_->ValidateReceipts(*block, out.receipts);
  if (err) rollbackBadBlock(block, out.receipts, err, reuse);
  return {std::move(out), err};
}

Error BlockChain::writeAndAnnounce(insertion& ins, size_t i, executedBlock& executed,
                                   state::TrieDbState* tds, common::mclock::AbsTime blockStart) {
  const auto& block = ins.chain[i];
  auto proctime = clock_.Now().Sub(blockStart);
  auto [status, err] = writeBlockWithState(ins.ctx, block, executed.receipts, executed.logs,
                                           executed.ibs.get(), tds, false);
  if (err) {
    discardPending();
    return err;
  }
  releaseBranchIfAhead(*block);
  if (status == WriteStatus::CanonStatTy) {
    log::Debug("Inserted new block", "number", block->NumberU64(), "hash", block->Hash(), "uncles",
               static_cast<uint64_t>(block->Uncles().size()), "txs",
               static_cast<uint64_t>(block->Transactions().size()), "gas", block->GasUsed(),
               "elapsed", common::PrettyDuration(clock_.Now().Sub(blockStart).count()), "root",
               block->Root());
    ins.lastCanon = block;
    gcproc_ += proctime;
  }
  return {};
}

Error BlockChain::commitIfDue(insertion& ins, size_t i, uint64_t usedGas) {
  ++ins.stats.processed;
  ins.stats.usedGas += usedGas;
  bool toCommit = ins.stats.needToCommit(*this, ins.chain, *db_, i);
  ins.stats.report(*this, ins.chain, i, *db_, toCommit);
  // A held branch commits once it has beaten the head it displaced.
  if (!toCommit || held_) return {};
  auto [written, err] = db_->Commit();
  if (err) {
    log::Error("Could not commit chainDb", "error", err);
    discardPending();
    return err;
  }
  committedBlock_.store(CurrentBlock());
  if (auto held = trieDbState_.load()) held->EvictTries(false);
  log::Info("Database", "size", db_->DiskSize(), "written", written);
  return {};
}

std::pair<WriteStatus, Error> BlockChain::WriteBlockWithState(
    const common::Context& ctx, const std::shared_ptr<Block>& block,
    const types::Receipts& receipts, const std::vector<std::shared_ptr<types::Log>>& logs,
    state::IntraBlockState* ibs, state::TrieDbState* tds, bool emitHeadEvent) {
  if (Error err = addJob()) return {WriteStatus::NonStatTy, err};
  std::pair<WriteStatus, Error> result;
  {
    chainWriteLock lock(*this);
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
  BigInt externTd = block->Difficulty() + *ptd;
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
