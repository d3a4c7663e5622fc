// Reorganisation and the rewinding that block insertion does before it
// executes a side branch (with the hold on such a branch until it beats the
// head it displaced), chain events, bad blocks and the header-chain
// insertion of the chain manager.
#include <fmt/format.h>

#include <string>

#include "common/dbutils/buckets.h"
#include "common/debug/callers.h"
#include "common/format.h"
#include "core/blockchain.h"
#include "core/rawdb/accessors_chain.h"
#include "core/rawdb/accessors_metadata.h"
#include "log/logger.h"
#include "metrics/meter.h"

namespace state::core {

using common::Hash;
using common::errors::Error;
using common::errors::Errorf;
using common::math::BigInt;
using types::Block;

namespace {

// The limit is compared with ">", and only against the dropped blocks: dropping 63 logs at info
// level, dropping 64 is the first case that warns. How many blocks are added has no influence.
constexpr size_t kLargeReorg = 63;

// The static is initialised once, on the first call and thread-safely, so the meter is registered
// one time however often a reorg marks it.
metrics::Meter& reorgAddMeter() {
  static const auto m = metrics::NewRegisteredMeter("chain/reorg/add");
  return *m;
}
metrics::Meter& reorgDropMeter() {
  static const auto m = metrics::NewRegisteredMeter("chain/reorg/drop");
  return *m;
}

}  // namespace

// Appends at most one entry to into per block, with the logs in receipt order. A block with an
// unknown number, no stored receipts or no logs adds nothing, so entries cannot be matched to
// blocks by index.
void BlockChain::collect(const Hash& hash, bool removed, std::vector<LogsEvent>& into) {
  auto number = hc_->GetBlockNumber(*db_, hash);
  if (!number) return;
  auto receipts = rawdb::ReadReceipts(*db_, hash, *number, chainConfig_);
  if (!receipts) return;
  LogsEvent logs;
  for (const auto& r : *receipts)
    for (const auto& l : r->Logs) {
      // The log is copied so that setting Removed does not change the object the receipts point
      // to.
      auto copy = std::make_shared<types::Log>(*l);
      if (removed) copy->Removed = true;
      logs.push_back(std::move(copy));
    }
  if (!logs.empty()) into.push_back(std::move(logs));
}

// Works in two phases. The walk down to the common ancestor only reads, so its "invalid chain"
// errors return before the canonical chain is touched; the writes and then the events follow. Both
// chain lists are filled newest block first, which is why later loops run backwards.
Error BlockChain::reorg(std::shared_ptr<Block> oldBlock, std::shared_ptr<Block> newBlock) {
  types::Blocks oldChain, newChain;
  types::Transactions deletedTxs, addedTxs;
  std::vector<LogsEvent> deletedLogs, rebirthLogs;
  auto appendTxs = [](types::Transactions& to, const Block& b) {
    to.insert(to.end(), b.Transactions().begin(), b.Transactions().end());
  };
  // Looks a parent up by hash and number. The result may be null, so the walks test it before
  // using it again.
  auto parentOf = [&](const std::shared_ptr<Block>& b) {
    return GetBlock(b->ParentHash(), b->NumberU64() - 1);
  };

  // Brings both sides to the same height first. With an old head at 12 and a new one at 10, blocks
  // 12 and 11 go onto oldChain and the walk stops at 10. At equal heights the else branch runs its
  // loop zero times.
  if (oldBlock->NumberU64() > newBlock->NumberU64()) {
    while (oldBlock && oldBlock->NumberU64() != newBlock->NumberU64()) {
      oldChain.push_back(oldBlock);
      appendTxs(deletedTxs, *oldBlock);
      collect(oldBlock->Hash(), true, deletedLogs);
      oldBlock = parentOf(oldBlock);
    }
  } else {
    while (newBlock && newBlock->NumberU64() != oldBlock->NumberU64()) {
      newChain.push_back(newBlock);
      newBlock = parentOf(newBlock);
    }
  }
  if (!oldBlock) return Errorf("invalid old chain");
  if (!newBlock) return Errorf("invalid new chain");
  std::shared_ptr<Block> commonBlock;
  // Both sides step down together, so they stay at equal heights and the first equal hash is the
  // fork point. That common block goes on neither list, since it stays canonical.
  for (;;) {
    if (oldBlock->Hash() == newBlock->Hash()) {
      commonBlock = oldBlock;
      break;
    }
    oldChain.push_back(oldBlock);
    appendTxs(deletedTxs, *oldBlock);
    collect(oldBlock->Hash(), true, deletedLogs);
    newChain.push_back(newBlock);
    oldBlock = parentOf(oldBlock);
    if (!oldBlock) return Errorf("invalid old chain");
    newBlock = parentOf(newBlock);
    if (!newBlock) return Errorf("invalid new chain");
  }

  if (!oldChain.empty() && !newChain.empty()) {
    auto ctx = [&](auto logFn, const char* msg) {
      logFn(msg, "number", commonBlock->NumberU64(), "hash", commonBlock->Hash(), "drop",
            static_cast<uint64_t>(oldChain.size()), "dropfrom", oldChain.front()->Hash(), "add",
            static_cast<uint64_t>(newChain.size()), "addfrom", newChain.front()->Hash());
    };
    if (oldChain.size() > kLargeReorg)
      ctx([](auto&&... a) { log::Warn(a...); }, "Large chain reorg detected");
    else
      ctx([](auto&&... a) { log::Info(a...); }, "Chain reorg detected");
    reorgAddMeter().Mark(static_cast<int64_t>(newChain.size()));
    reorgDropMeter().Mark(static_cast<int64_t>(oldChain.size()));
  } else {
    // This branch only logs. The rewriting below still runs, for example when newBlock is an
    // ancestor of oldBlock and newChain is therefore empty.
    log::Error("Impossible reorg, please file an issue", "oldnum", oldBlock->NumberU64(), "oldhash",
               oldBlock->Hash(), "newnum", newBlock->NumberU64(), "newhash", newBlock->Hash());
  }

  // The dropped numbers are cleared before the new blocks are written, because both chains use the
  // same numbers above the fork and a later delete would remove the new entries.
  for (const auto& b : oldChain) rawdb::DeleteCanonicalHash(*db_, b->NumberU64());
  writeHeadBlock(commonBlock);
  // Reverse iteration applies the new blocks oldest first, so the last head written is the tip of
  // the new chain. If the list is empty, the common block stays the head.
  for (auto it = newChain.rbegin(); it != newChain.rend(); ++it) {
    writeHeadBlock(*it);
    collect((*it)->Hash(), false, rebirthLogs);
    if (enableTxLookupIndex_) rawdb::WriteTxLookupEntries(*db_, **it);
    appendTxs(addedTxs, **it);
  }
  // Only transactions that were dropped and not included again lose their lookup entry. With a and
  // b dropped and b and c added, a is deleted while b keeps the entry just written for its new
  // block.
  for (const auto& tx : types::TxDifference(deletedTxs, addedTxs))
    (void)db_->Delete(ethdb::AsBytes(common::dbutils::TxLookupPrefix), tx->Hash().View());

  // Clears canonical entries left above the new head, up to the first number without one. With the
  // head at 10 and entries at 11 and 12, both go and the loop ends at 13.
  for (uint64_t i = CurrentBlock()->NumberU64() + 1;; ++i) {
    Hash hash = rawdb::ReadCanonicalHash(*db_, i);
    if (hash == Hash()) break;
    rawdb::DeleteCanonicalHash(*db_, i);
  }
  // A held branch commits once it has won (insertChain).
  if (!held_)
    if (auto [w, err] = db_->Commit(); err) return err;

  std::optional<RemovedLogsEvent> removed;
  if (!deletedLogs.empty()) {
    removed.emplace();
    // deletedLogs is newest block first, so it is read backwards: subscribers get one event with
    // the oldest block's logs first, each block's own order unchanged.
    for (auto it = deletedLogs.rbegin(); it != deletedLogs.rend(); ++it)
      removed->Logs.insert(removed->Logs.end(), it->begin(), it->end());
  }
  std::optional<LogsEvent> reborn;
  if (!rebirthLogs.empty()) {
    reborn.emplace();
    for (const auto& l : rebirthLogs) reborn->insert(reborn->end(), l.begin(), l.end());
  }
  // The closure owns everything it sends, so it can run after this method has returned, as
  // releaseBranchIfAhead does with the events of a held branch. The moved-from locals must not be
  // used below this point.
  announce([this, removed = std::move(removed), reborn = std::move(reborn),
            oldChain = std::move(oldChain)] {
    if (removed) rmLogsFeed_.Send(*removed);
    if (reborn) logsFeed_.Send(*reborn);
    for (auto it = oldChain.rbegin(); it != oldChain.rend(); ++it)
      chainSideFeed_.Send(ChainSideEvent{*it});
  });
  return {};
}

// Does nothing without a trie state or parent, or when the trie already has the parent's root.
// Otherwise the order matters: commit the present head, hold it, unwind the trie, check the root,
// then move the canonical chain. Each failing step discards what is pending.
Error BlockChain::rewindToParent(state::TrieDbState* tds, const std::shared_ptr<Block>& parent,
                                 uint64_t forkNumber) {
  if (!tds || !parent) return {};
  const Hash root = tds->LastRoot();
  if (root == parent->Root()) return {};
  log::Info("Rewinding from", "block", CurrentBlock()->NumberU64(), "to block", forkNumber, "root",
            root.Hex(), "parentRoot", parent->Root().Hex());
  if (auto [written, err] = db_->Commit(); err) {
    log::Error("Could not commit chainDb before rewinding", "error", err);
    discardPending();
    return err;
  }
  // rollbackBadBlock compares a failed block's parent with this value, so it has to follow each
  // successful commit of a head.
  committedBlock_.store(CurrentBlock());
  // The head just committed stays the committed head until the branch
  // beats it: the unwinding, the reorganisation to the fork point and the
  // branch's blocks wait in the batch, so that a failure on the way (a bad
  // block, a future block, an interrupt) drops them all.
  holdBranch();
  if (Error err = tds->UnwindTo(forkNumber)) {
    log::Error("Could not rewind", "error", err);
    discardPending();
    return err;
  }
  if (Hash unwound = tds->LastRoot(); unwound != parent->Root()) {
    log::Error("Incorrect rewinding", "root", fmt::format("{:x}", unwound), "expected",
               fmt::format("{:x}", parent->Root()));
    discardPending();
    return Errorf("incorrect rewinding: wrong root {:x}, expected {:x}", unwound, parent->Root());
  }
  // held_ is set by now, so reorg skips its own commit and its writes stay in the batch.
  if (Error err = reorg(CurrentBlock(), parent)) {
    discardPending();
    return err;
  }
  return {};
}

// Must run before the heads move, because it records the head to beat and the header and fast
// block that abandonBranch puts back. A missing total difficulty counts as 0.
void BlockChain::holdBranch() {
  if (held_) return;  // the first displaced head is the one to beat
  auto head = CurrentBlock();
  held_.emplace(heldBranch{hc_->GetTd(*db_, head->Hash(), head->NumberU64()).value_or(BigInt(0)),
                           head,
                           hc_->CurrentHeader(),
                           CurrentFastBlock(),
                           {}});
}

// The branch has to be strictly heavier. Against a displaced difficulty of 5000, a block at 5000
// keeps the hold and one at 5001 ends it. Nothing is committed here.
void BlockChain::releaseBranchIfAhead(const Block& block) {
  if (!held_) return;
  auto td = hc_->GetTd(*db_, block.Hash(), block.NumberU64());
  if (!td || td->Cmp(held_->displacedTd) <= 0) return;
  // The events are moved out before held_ is cleared, which would destroy them, and sent
  // afterwards, when no hold is in place any more.
  auto events = std::move(held_->events);
  held_.reset();
  for (auto& send : events) send();
}

// Requires held_ to be set, as it is dereferenced without a test. The rollback drops the branch's
// writes, the trie state that contains them is cleared, and the three in-memory heads return to
// the saved ones. The queued events are destroyed unsent.
void BlockChain::abandonBranch() {
  heldBranch branch = std::move(*held_);
  held_.reset();
  // Logged before the heads are restored, while CurrentBlock() is still the tip the branch
  // reached.
  log::Warn("Dropping a side branch that does not beat the head", "head", branch.head->NumberU64(),
            "hash", branch.head->Hash(), "reached", CurrentBlock()->NumberU64());
  db_->Rollback();
  setTrieDbState(nullptr);
  storeCurrentBlock(branch.head);
  hc_->RestoreCurrentHeader(std::move(branch.header));
  storeCurrentFastBlock(std::move(branch.fastBlock));
}

void BlockChain::PostChainEvents(const std::vector<ChainEventValue>& events,
                                 const std::optional<LogsEvent>& logs) {
  if (logs) logsFeed_.Send(*logs);
  for (const auto& ev : events) {
    if (const auto* c = std::get_if<ChainEvent>(&ev))
      chainFeed_.Send(*c);
    else if (const auto* hd = std::get_if<ChainHeadEvent>(&ev))
      chainHeadFeed_.Send(*hd);
    else if (const auto* sd = std::get_if<ChainSideEvent>(&ev))
      chainSideFeed_.Send(*sd);
  }
}

// The hash is taken in its own statement because argument evaluation order is unspecified: the
// move could otherwise empty the pointer first.
void BlockChain::addBadBlock(std::shared_ptr<Block> block) {
  Hash hash = block->Hash();
  badBlocks_.Add(hash, std::move(block));
}

std::vector<std::shared_ptr<Block>> BlockChain::BadBlocks() {
  std::vector<std::shared_ptr<Block>> out;
  auto keys = badBlocks_.Keys();
  out.reserve(keys.size());
  // An entry that has left the cache since Keys() was read is skipped, so the result can be
  // shorter than the key list.
  for (const auto& k : keys)
    if (auto b = badBlocks_.Peek(k)) out.push_back(*b);
  return out;
}

// Remembers the block as bad, then puts the whole report into a single log record. Each receipt
// becomes one line, with its logs as "[{address data} {address data}]"; without receipts that part
// is empty.
void BlockChain::reportBlock(const std::shared_ptr<Block>& blockPtr,
                             const types::Receipts& receipts, const Error& err) {
  const Block& block = *blockPtr;
  addBadBlock(blockPtr);
  std::string receiptText;
  for (size_t i = 0; i < receipts.size(); ++i) {
    const auto& r = *receipts[i];
    std::string logs = "[";
    for (size_t j = 0; j < r.Logs.size(); ++j) {
      if (j) logs += " ";
      const auto& l = *r.Logs[j];
      logs += fmt::format("{{{} {}}}", l.Address.Hex(), common::detail::FormatBytes(l.Data, 'x'));
    }
    logs += "]";
    receiptText += fmt::format(
        "\t {}: cumulative: {} gas: {} contract: {} status: {} tx: {} logs: {} bloom: {} state: "
        "{}\n",
        i, r.CumulativeGasUsed, r.GasUsed, r.ContractAddress.Hex(), r.Status, r.TxHash.Hex(), logs,
        common::detail::FormatBytes(r.Bloom.View(), 'x'),
        common::detail::FormatBytes(r.PostState, 'x'));
  }
  log::Error(
      fmt::format("\n########## BAD BLOCK #########\nChain config: {}\n\nNumber: {}\nHash: "
                  "0x{:x}\n{}\n\nError: {}\nCallers: {}\n##############################\n",
                  chainConfig_.String(), block.NumberU64(), block.Hash(), receiptText,
                  err ? err.Message() : std::string("<nil>"), common::debug::CallersList(20)));
}

// reuseTrieDbState is only a request, which the check below can turn down.
void BlockChain::rollbackBadBlock(const std::shared_ptr<Block>& block,
                                  const types::Receipts& receipts, const Error& err,
                                  bool reuseTrieDbState) {
  db_->Rollback();
  // The trie holds every block executed since the last commit; the rollback
  // just dropped their writes. Only when the failed block sits right on the
  // committed head does the trie still match the database.
  auto committed = committedBlock_.load();
  // With the committed head at 100 and blocks 101 and 102 executed since, a failure in 102 has
  // parent 101, so the trie is dropped. A failure in 101 itself allows reuse.
  if (!committed || committed->Hash() != block->ParentHash()) reuseTrieDbState = false;
  if (reuseTrieDbState) {
    auto held = trieDbState_.load();
    setTrieDbState(held ? std::shared_ptr<state::TrieDbState>(held->WithNewBuffer()) : nullptr);
  } else {
    setTrieDbState(nullptr);
  }
  reportBlock(block, receipts, err);
  restoreCommittedHead();
}

// Validation comes before the job and the lock, so a faulty header chain takes neither and returns
// the index validation reported. The start time is read first and therefore covers validation too.
std::pair<size_t, Error> BlockChain::InsertHeaderChain(std::span<const types::Header> headers,
                                                       uint64_t checkFreq) {
  auto start = std::chrono::steady_clock::now();
  if (auto [i, err] = hc_->ValidateHeaderChain(headers, checkFreq); err) return {i, err};
  // The job before the chain lock, as every insertion takes them: holding
  // the lock while Stop waits for the jobs would leave an insertion that
  // holds a job waiting for the lock forever.
  if (Error err = addJob()) return {0, err};
  std::pair<size_t, Error> result;
  {
    chainWriteLock lock(*this);
    result = hc_->InsertHeaderChain(
        headers,
        [this](const types::Header& h)
            REQUIRES(hc_->Writers()) { return hc_->WriteHeader(common::Background(), h).second; },
        start);
  }
  // The inner scope has released the chain lock by now, so job and lock are given back in the
  // reverse order of taking them.
  doneJob();
  return result;
}

}  // namespace state::core
