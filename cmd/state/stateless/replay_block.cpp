// One block's cycle: the steps in the order replay.h lists them.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>

#include "cmd/state/stateless/dumps.h"
#include "cmd/state/stateless/replay.h"
#include "cmd/state/stateless/replay_metrics.h"
#include "cmd/state/stateless/run_block.h"
#include "cmd/state/stateless/snapshot.h"
#include "consensus/misc/dao.h"
#include "core/gaspool.h"
#include "core/state/db_state_writer.h"
#include "core/state/dump_file.h"
#include "core/state/stateless.h"
#include "core/state_processor.h"
#include "core/types/transaction_signing.h"

namespace state::cmd::state::stateless {

using common::Hash;
using common::mclock::Now;

namespace {
// Pending writes past which the batch is committed whatever the time.
constexpr uint64_t kBatchLimit = 100000;
}  // namespace

Outcome Replay::block() {
  std::unique_ptr<ExecutedAhead> ahead = std::move(executedAhead_);
  if (Error err = checkContext()) return outcome(err);
  std::unique_ptr<ExecutedBlock> owned;
  BlockTimes times;
  if (ahead) {
    if (ahead->err) return outcome(ahead->err);
    owned = std::move(ahead->block);
    times = ahead->times;
  } else if (Error err = startBlock(blockNum_, owned, times)) {
    return outcome(err);
  }
  if (!owned) return Outcome::kEnd;
  ExecutedBlock& b = *owned;
  const bool trace = blockNum_ == args_.traceBlock;
  if (Error err = resolve(blockNum_)) return outcome(err);
  times.resolved = Now();
  ExtractedWitness witness;
  if (blockNum_ >= args_.witnessThreshold) {
    if (Error err = extractWitness(trace, witness)) return outcome(err);
  }
  times.extracted = Now();
  auto [witnessed, werr] = witnessState(witness, trace);
  if (werr) return outcome(werr);
  WitnessVerdict verdict;
  // With threads the run on the witness state goes to the worker while the
  // trie is updated, the block staged and the next block executed here; its
  // lines are shown when it is awaited, which is before anything the roots
  // print, as in one thread. A trace prints as it goes, so a traced block
  // runs here.
  bool running = false;
  if (witnessed && worker_ && !trace) {
    // The worker may still free the last block's witness.
    worker_->Wait();
    // A structured binding cannot be captured under clang 14: capture its object.
    worker_->Start([&, trace, rebuilt = witnessed.get()] {
      verdict = runOnWitness(*rebuilt, *b.block, trace);
      times.reexecuted = Now();
    });
    running = true;
  } else {
    if (witnessed) {
      verdict = runOnWitness(*witnessed, *b.block, trace);
      out_ << verdict.lines;
    }
    times.reexecuted = Now();
  }
  times.rooting = Now();
  // Nothing the job uses may go while it runs, also when an exception
  // unwinds this block.
  struct Join {
    ReplayWorker* worker;
    bool& running;
    ~Join() {
      if (!running) return;
      try {
        worker->Wait();
      } catch (...) {
        // The exception already unwinding is the one that counts.
      }
    }
  } join{worker_.get(), running};
  auto await = [&]() -> const WitnessVerdict& {
    if (running) {
      running = false;
      worker_->Wait();
      out_ << verdict.lines;
    }
    return verdict;
  };
  // While the run is on the worker the roots are checked without its
  // verdict. A failing check then waits for it: where one thread would have
  // asked for the verdict before the check that failed, a failed run is the
  // block's failure.
  const WitnessVerdict unknown;
  bool asked = false;
  auto verdictHere = [&]() -> const WitnessVerdict& {
    if (!running) return await();
    asked = true;
    return unknown;
  };
  if (Error cerr = checkRoots(b, verdictHere, trace, times)) {
    if (const WitnessVerdict& v = await(); asked && v.rootFailed) cerr = rootFailure(b, v);
    return outcome(cerr);
  }
  times.checked = Now();
  StagedBlock staged = stageBlock(b);
  // The trie is as the block left it until the next block resolves, which
  // waits for this block's verdict: a failed run still dumps the trie of
  // this block. Only a source that is there in full is read ahead, so that
  // a block from a pipe is reported before the next one arrives.
  const bool verifying = running;
  const bool goAhead = verifying && senders_ && !ctx_.Err() && !mayCommit(staged);
  if (goAhead) executeAhead(staged);
  if (const WitnessVerdict& v = await(); v.rootFailed) {
    executedAhead_.reset();
    return outcome(rootFailure(b, v));
  }
  if (verifying) times.checked = Now();
  if (Error err = mergeBlock(b, staged)) {
    executedAhead_.reset();
    return outcome(err);
  }
  bool snapshotSaved = false;
  if (!goAhead) {
    auto [saved, ferr] = flushAndSnapshot(b);
    if (ferr) return outcome(ferr);
    snapshotSaved = saved;
  }
  const Outcome o = outcome(report(b, witness.size, snapshotSaved, times));
  if (o != Outcome::kNext) {
    executedAhead_.reset();
    return o;
  }
  if (Error err = keepAhead(staged)) return outcome(err);
  // The witness and the state rebuilt from it, a tree of small objects
  // each, are freed on the worker meanwhile.
  if (worker_ && witnessed) {
    worker_->Start([garbage = std::make_shared<std::pair<std::unique_ptr<core::state::Stateless>,
                                                         trie::Witness>>(
                        std::move(witnessed), std::move(witness.witness))]() mutable {
      garbage.reset();
    });
  }
  return Outcome::kNext;
}

Error Replay::startBlock(uint64_t number, std::unique_ptr<ExecutedBlock>& b, BlockTimes& t) {
  trieState_->SetResolveReads(number >= args_.witnessThreshold);
  auto [next, err] = nextBlock(number);
  if (err || !next) return err;
  t.obtained = Now();
  b = std::make_unique<ExecutedBlock>(*trieState_, std::move(next));
  return execute(*b, t);
}

bool Replay::mayCommit(const StagedBlock& staged) const {
  return batch_->BatchSize() + staged.batch->BatchSize() >= kBatchLimit || snapshotDue() ||
         commitClock_.Now().Sub(lastCommit_) >= kCommitInterval;
}

void Replay::executeAhead(StagedBlock& staged) {
  executedAhead_ = std::make_unique<ExecutedAhead>();
  executedAhead_->writes = staged.batch->NewBatch();
  staged_->SetTarget(*executedAhead_->writes);
  struct Restore {
    StagedDatabase& db;
    ethdb::Database& batch;
    ~Restore() { db.SetTarget(batch); }
  } restore{*staged_, *batch_};
  executedAhead_->err = startBlock(blockNum_ + 1, executedAhead_->block, executedAhead_->times);
}

Error Replay::keepAhead(StagedBlock& staged) {
  if (!executedAhead_ || !executedAhead_->writes) return Error();
  std::unique_ptr<ethdb::DbWithPendingMutations> writes = std::move(executedAhead_->writes);
  Error err = writes->Commit().second;
  if (!err) err = staged.batch->Commit().second;
  if (err) return common::errors::Errorf("keeping the writes of block {}: {}", blockNum_, err);
  return Error();
}

Error Replay::checkContext() {
  Error err = ctx_.Err();
  if (!err) return Error();
  // A signal that cancelled the context after the last block's look at the
  // interrupt is the same interrupt.
  if (!common::errors::Is(err, common::ErrCanceled)) return err;
  return Stop(Outcome::kEnd, "interrupted, please wait for cleanup...\n");
}

std::pair<BlockPtr, Error> Replay::nextBlock(uint64_t number) {
  BlockPtr block = std::move(pending_);
  if (!block) {
    auto [next, err] = readBlock();
    if (err) return {nullptr, err};
    block = std::move(next);
  }
  if (!block) return {nullptr, Error()};
  if (block->NumberU64() != number) {
    return {nullptr, common::errors::Errorf("block number mismatch (want={} got={})", number,
                                            block->NumberU64())};
  }
  chain_->Add(*block);
  return {std::move(block), Error()};
}

std::pair<BlockPtr, Error> Replay::readBlock() {
  if (!senders_) return provider_->NextBlock();
  while (ahead_.size() < kReplayLookAhead && !sourceDone_) {
    auto [b, err] = provider_->NextBlock();
    if (b) senders_->recover(core::types::MakeSigner(config_, b->Number()), b->Transactions());
    sourceDone_ = !b || err;
    ahead_.emplace_back(std::move(b), std::move(err));
  }
  if (ahead_.empty()) return {nullptr, Error()};
  std::pair<BlockPtr, Error> next = std::move(ahead_.front());
  ahead_.pop_front();
  return next;
}

Error Replay::execute(ExecutedBlock& b, BlockTimes& t) {
  const core::types::Block& block = *b.block;
  core::GasPool gp;
  gp.AddGas(block.GasLimit());
  trieState_->StartNewBuffer();
  if (consensus::misc::IsDAOForkBlock(config_, block.Number())) {
    consensus::misc::ApplyDAOHardFork(b.state);
  }
  b.byzantium = config_.IsByzantium(block.Number());
  const core::vm::Config vmConfig;
  uint64_t usedGas = 0;
  int i = 0;
  for (const auto& tx : block.Transactions()) {
    b.state.Prepare(tx->Hash(), block.Hash(), i++);
    auto [receipt, err] = core::ApplyTransaction(config_, chain_.get(), std::nullopt, gp, b.state,
                                                 b.writer, b.header, *tx, &usedGas, vmConfig);
    if (err) return Stop(Outcome::kAbandoned, "tx {:x} failed: {}\n", tx->Hash(), err);
    if (!b.byzantium) trieState_->StartNewBuffer();
    b.receipts.push_back(std::move(receipt));
  }
  // The rewards only: the block it would assemble (its transaction and
  // receipt roots) is read by no one.
  engine_->Finalize(config_, b.header, b.state, block.Transactions(), block.Uncles());
  t.assembled = Now();
  b.flags = config_.WithEIPsFlags(common::Background(), block.Number());
  if (Error err = b.state.FinalizeTx(b.flags, b.writer)) {
    return Failed("FinalizeTx of block {} failed: {}\n", block.NumberU64(), err);
  }
  return Error();
}

Error Replay::resolve(uint64_t number) {
  if (witnessReader_) {
    trieState_->SetBlockNr(number);
    if (Error err = trieState_->ResolveStateTrieStateless(*witnessReader_)) {
      return Failed("Failed to statelessly resolve state trie: {}\n", err);
    }
    return Error();
  }
  auto [witnesses, err] = trieState_->ResolveStateTrie(witnessWriter_ != nullptr, false);
  if (err) return Failed("Failed to resolve state trie: {}\n", err);
  if (witnesses.empty()) return Error();
  // Fatal, but through the replay's clean-up.
  return witnessWriter_->Upsert(number, static_cast<uint32_t>(core::state::MaxTrieCacheSize.load()),
                                witnesses);
}

Error Replay::extractWitness(bool trace, ExtractedWitness& w) {
  witnessBytes_.clear();
  auto [witness, err] = trieState_->ExtractWitness(trace, args_.binary);
  w.witness = std::move(witness);
  trie::BlockWitnessStats stats;
  if (!err) {
    common::io::VectorWriter out(witnessBytes_);
    std::tie(stats, err) = w.witness.WriteTo(out);
  }
  if (err) return Failed("error extracting witness for block {}: {}\n", blockNum_, err);
  if (Error serr = stats_->AddRow(blockNum_, stats)) return serr;
  w.bytes = witnessBytes_;
  w.size = stats.BlockWitnessSize();
  return Error();
}

std::pair<std::unique_ptr<core::state::Stateless>, Error> Replay::witnessState(
    const ExtractedWitness& w, bool trace) {
  if (w.bytes.empty()) return {nullptr, Error()};
  common::io::SpanReader r(w.bytes);
  auto [readBack, rerr] = trie::NewWitnessFromReader(r, trace);
  w.witness.WriteDiff(readBack, out_);
  if (rerr) return {nullptr, Failed("error deserializing witness for block {}: {}\n", blockNum_, rerr)};
  const bool stark = starkBlocks_.contains(blockNum_);
  if (stark) {
    if (Error err = starkData(readBack, args_.starkStatsBase, blockNum_ - 1)) return {nullptr, err};
  }
  auto [s, serr] = core::state::NewStateless(preRoot_, readBack, blockNum_ - 1, trace, args_.binary);
  if (serr) {
    const std::string line = fmt::format("Error making stateless2 for block {}: {}\n", blockNum_, serr);
    return {nullptr, Failed("{}{}", line, writeRight(blockNum_ - 1))};
  }
  if (stark) {
    if (Error err = statePicture(s->GetTrie(), blockNum_ - 1)) return {nullptr, err};
  }
  s->SetBlockNr(blockNum_);
  return {std::move(s), Error()};
}

WitnessVerdict Replay::runOnWitness(core::state::Stateless& s, const core::types::Block& block,
                                    bool trace) const {
  WitnessVerdict v;
  core::state::IntraBlockState sibs(s);
  sibs.SetTrace(trace);
  // What the run or the check finds is shown; the block fails once the
  // roots have been worked out (checkRoots).
  Error err = runBlock(sibs, s, s, config_, chain_.get(), block);

  if (!err && hooks_.afterWitnessRun) err = hooks_.afterWitnessRun(block.NumberU64());
  if (err) {
    v.lines = fmt::format("Error running block {} through stateless2: {}\n", block.NumberU64(), err);
    v.rootFailed = true;
  } else if (!args_.binary && (v.check = s.CheckRoot(block.Root()))) {
    v.lines = fmt::format("Wrong block hash {:x} in block {}\n", block.Hash(), block.NumberU64());
    v.rootFailed = true;
  }
  return v;
}

Error Replay::checkRoots(ExecutedBlock& b, const std::function<const WitnessVerdict&()>& verdict,
                         bool trace, BlockTimes& t) {
  Hash preCalculated;
  if (args_.tryPreRoot) {
    Error err;
    std::tie(preCalculated, err) = trieState_->CalcTrieRoots(trace);
    if (err) return Failed("failed to calculate preRoot for block {}: {}\n", blockNum_, err);
  }
  t.updating = Now();
  auto [roots, uerr] = trieState_->UpdateStateTrie();
  t.updated = Now();
  if (uerr) return Failed("failed to calculate IntermediateRoot: {}\n", uerr);
  if (args_.tryPreRoot && preCalculated != trieState_->LastRoot()) {
    return Failed("{}block {}, preCalculatedRoot {:x} != lastRoot {:x}\n", writeRight(blockNum_),
                  blockNum_, preCalculated, trieState_->LastRoot());
  }
  if (const WitnessVerdict& v = verdict(); v.rootFailed) return rootFailure(b, v);
  if (!b.byzantium) {
    for (size_t k = 0; k < b.receipts.size() && k < roots.size(); ++k) {
      b.receipts[k]->PostState = roots[k].Bytes();
    }
  }
  const Hash last = roots.empty() ? trieState_->LastRoot() : roots.back();
  if (last != b.header.Root) {
    return Failed("Root hash does not match for block {}, expected {:x}, was {:x}\n", blockNum_,
                  b.header.Root, last);
  }
  return Error();
}

Error Replay::rootFailure(const ExecutedBlock& b, const WitnessVerdict& v) {
  const std::string unwritten = writeRight(blockNum_);
  if (!v.check) return Failed("{}", unwritten);
  // What the check found, and where to look. The check writes its own dump
  // of the trie it built, when it can.
  const auto* mismatch = v.check.As<core::state::RootMismatchError>();
  std::vector<std::string> dumps;
  if (const std::string root = fmt::format("root_{}.txt", blockNum_);
      mismatch && std::filesystem::exists(root)) {
    dumps.push_back(root);
  }
  if (unwritten.empty()) dumps.push_back(fmt::format("right_{}.txt", blockNum_));
  const std::string found =
      mismatch ? fmt::format("root from the witness {:x}, header root {:x}", mismatch->Root,
                             mismatch->Expected)
               : fmt::format("{}; header root {:x}", v.check, b.header.Root);
  return Failed("{}{}; trie dumps: {}\n", unwritten, found,
                dumps.empty() ? "none written" : fmt::format("{}", fmt::join(dumps, ", ")));
}

// The block's writes are staged in a batch of their own, merged into the
// replay's batch only when all of them succeeded and the block passed: a
// failure leaves nothing of the block for the exit commit to store.
StagedBlock Replay::stageBlock(ExecutedBlock& b) {
  StagedBlock s;
  trieState_->SetBlockNr(blockNum_);
  s.batch = batch_->NewBatch();
  staged_->SetTarget(*s.batch);
  struct Restore {
    StagedDatabase& db;
    ethdb::Database& batch;
    ~Restore() { db.SetTarget(batch); }
  } restore{*staged_, *batch_};
  std::unique_ptr<core::state::DbStateWriter> writer = trieState_->DbStateWriter();
  if (Error err = b.state.CommitBlock(b.flags, *writer)) {
    s.commit = Failed("Commiting block {} failed: {}", blockNum_, err);
    return s;
  }
  if (!args_.writeHistory) return s;
  if (Error err = writer->WriteChangeSets()) {
    s.history = Failed("Writing changesets for block {} failed: {}", blockNum_, err);
  } else if (Error herr = writer->WriteHistory()) {
    s.history = Failed("Writing history for block {} failed: {}", blockNum_, herr);
  }
  return s;
}

Error Replay::mergeBlock(ExecutedBlock& b, StagedBlock& staged) {
  if (staged.commit) return staged.commit;
  if (hooks_.afterCommitBlock) {
    if (Error err = hooks_.afterCommitBlock(blockNum_)) {
      return Failed("Writing changesets for block {} failed: {}", blockNum_, err);
    }
  }
  if (staged.history) return staged.history;
  if (Error err = staged.batch->Commit().second) {
    return Failed("Commiting block {} failed: {}", blockNum_, err);
  }
  lastBlock_ = b.block;
  return Error();
}

bool Replay::snapshotDue() const {
  return args_.interval > 0 && blockNum_ > 0 && blockNum_ >= args_.ignoreOlderThan &&
         blockNum_ % args_.interval == 0;
}

std::pair<bool, Error> Replay::flushAndSnapshot(const ExecutedBlock& b) {
  const bool due = snapshotDue();
  // Besides the batch's size and the snapshots, time: a run killed at any
  // moment keeps all but the blocks of the last interval.
  const bool commitDue = commitClock_.Now().Sub(lastCommit_) >= kCommitInterval;
  if (batch_->BatchSize() >= kBatchLimit || due || commitDue) {
    if (Error err = commitBatch(false)) return {false, Failed("Failed to commit batch: {}\n", err)};
    trieState_->EvictTries(false);
  }
  if (due) {
    out_ << fmt::format("\nSaving snapshot at block {}, hash {:x}\n", blockNum_, b.header.Root);
    saveSnapshot(*stateDb_, fmt::format("{}_{}", args_.statefile, blockNum_), args_.createDb, out_);
  }
  return {due, Error()};
}

Error Replay::report(const ExecutedBlock& b, std::optional<uint64_t> witnessSize, bool snapshotSaved,
                     BlockTimes& t) {
  if (args_.report) {
    t.committed = Now();
    const BlockReport r{blockNum_, b.block->Transactions().size(), b.header.GasUsed, witnessSize,
                        {t.obtained, t.assembled, t.extracted, t.reexecuted, t.checked, t.committed}};
    Report(r);
    summary_.AddBlock(r.number, r.transactions, r.gas);
    if (witnessSize) summary_.AddWitness(*witnessSize);
  }
  preRoot_ = b.header.Root;
  ++blockNum_;
  ++processed_;
  if (blockNum_ % 1000 == 0) {
    // The rate over the time that really passed, not over whole seconds.
    const double secs =
        static_cast<double>(std::max<int64_t>(clock_.Now().Sub(replayStart_).count(), 1)) / 1e9;
    out_ << fmt::format("{}Processed {} blocks ({} blocks/sec)", snapshotSaved ? "" : "\r", blockNum_,
                        static_cast<double>(processed_) / secs)
         << std::flush;
    outBuf_.Opened();
  }
  timings_->Add(blockNum_, t);
  if (signals_->Poll() != 0 || (hooks_.interrupt && hooks_.interrupt(blockNum_))) {
    return Stop(Outcome::kEnd, "interrupted, please wait for cleanup...\n");
  }
  return Error();
}

std::string Replay::writeRight(uint64_t n) {
  const std::string name = fmt::format("right_{}.txt", n);
  if (core::state::WriteDumpFile(name, [&](common::io::Writer& w) { trieState_->PrintTrie(w); })) {
    return std::string();
  }
  return fmt::format("open {}: {}\n", name, std::strerror(errno));
}

}  // namespace state::cmd::state::stateless
