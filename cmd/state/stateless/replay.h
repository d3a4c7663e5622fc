// The replay behind Stateless (stateless.h): the set-up, the cycle of steps
// each block goes through, and the clean-up. Internal to the package.
//
// A block's cycle, in order:
//   execute               the transactions and the block's finalisation
//   resolve               the tries the block touched, from the state or
//                         from the witness database
//   extractWitness        the witness, serialised, and its statistics row
//   witnessState          the state made from the witness
//   runOnWitness          the block again, on that state (with threads on
//                         the worker, beside checkRoots, stageBlock and the
//                         next block's execution)
//   checkRoots            the roots after the update against the header's
//   stageBlock            the block's changes into a batch of their own
//   mergeBlock            that batch into the replay's, once the run on the
//                         witness state passed
//   flushAndSnapshot      the state file's commit and any snapshot
//   report                the progress line, the timings line, the metrics
//                         and the look at the interrupt
// Each step takes what the steps before it made and returns an Error; the
// block goes on only when it is empty. outcome() is the one place an Error
// becomes what is printed and how the run goes on (ReplayStop); any other
// error is fatal and thrown as FatalStop, so that the clean-up runs while
// it unwinds.
#pragma once

#include <fmt/format.h>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "cmd/state/stateless/block_provider.h"
#include "cmd/state/stateless/progress_line.h"
#include "cmd/state/stateless/replay_chain.h"
#include "cmd/state/stateless/replay_worker.h"
#include "cmd/state/stateless/staged_database.h"
#include "cmd/state/stateless/state_head.h"
#include "cmd/state/stateless/stateless.h"
#include "cmd/state/stateless/stats_file.h"
#include "cmd/state/stateless/summary.h"
#include "cmd/state/stateless/timings_file.h"
#include "cmd/state/stateless/witness_db.h"
#include "cmd/state/stateless/witness_stats_file.h"
#include "common/context.h"
#include "common/mclock/mclock.h"
#include "consensus/ethash/ethash.h"
#include "core/blockchain.h"
#include "core/genesis.h"
#include "core/state/intra_block_state.h"
#include "core/state/stateless.h"
#include "core/state/trie_db_state.h"
#include "core/state/trie_state_writer.h"
#include "core/tx_cacher.h"
#include "core/types/block.h"
#include "internal/debug/signals.h"
#include "trie/witness.h"

namespace state::cmd::state::stateless {

// How the run goes on after a block (or the set-up).
enum class Outcome {
  kNext,
  // The source ended or the replay was interrupted: the final lines, status 0.
  kEnd,
  // A block failed: the final lines, status 1.
  kFailed,
  // A transaction failed, or the state file failed its check at set-up:
  // no final lines, status 1.
  kAbandoned,
};

// A step's stop: the lines it prints (with their line ends, exactly as they
// are shown) and how the run goes on. Its message is the lines.
class ReplayStop final : public common::errors::ErrorInfo {
 public:
  ReplayStop(Outcome outcome, std::string lines) : outcome_(outcome), lines_(std::move(lines)) {}
  std::string Message() const override { return lines_; }
  Outcome outcome() const { return outcome_; }
  const std::string& lines() const { return lines_; }

 private:
  Outcome outcome_;
  std::string lines_;
};

// A stop with the lines of a format.
template <class... A>
Error Stop(Outcome outcome, fmt::format_string<const A&...> f, const A&... args) {
  return Error::Make<ReplayStop>(outcome, fmt::format(f, args...));
}
// A failed block: the final lines follow.
template <class... A>
Error Failed(fmt::format_string<const A&...> f, const A&... args) {
  return Stop(Outcome::kFailed, f, args...);
}

// A block while it is replayed: what execution changed, held until the
// commit writes it, and what the steps after execution read. Lives on the
// replay's stack for one cycle.
struct ExecutedBlock {
  ExecutedBlock(core::state::TrieDbState& trieState, BlockPtr b)
      : block(std::move(b)), header(block->Header()), state(trieState), writer(trieState) {}

  BlockPtr block;
  // The copy execution works on.
  const core::types::Header header;
  core::state::IntraBlockState state;
  core::state::TrieStateWriter writer;
  core::types::Receipts receipts;
  bool byzantium = false;
  // The fork flags of the block's number.
  common::Context flags;
};

// What witness extraction leaves for re-execution.
struct ExtractedWitness {
  trie::Witness witness;
  // The serialised witness; empty when none was extracted. Valid until the
  // next block's extraction.
  std::span<const uint8_t> bytes;
  // The serialised size the statistics count; absent when none was
  // extracted.
  std::optional<uint64_t> size;
};

// What re-execution from the witness found.
struct WitnessVerdict {
  // The block failed on the witness's state (its run or its root): the
  // final root fails.
  bool rootFailed = false;
  // The failure of the root check, whose RootMismatchError holds both roots.
  Error check;
  // The lines the run and the check printed, for a run on a worker, whose
  // lines the main thread prints where the replay in one thread shows them.
  std::string lines;
};

// A block's changes written into a batch of their own, merged into the
// replay's batch once the block has passed, or dropped with it.
struct StagedBlock {
  std::unique_ptr<ethdb::DbWithPendingMutations> batch;
  // The stop of the state's commit, before the commit hook is asked.
  Error commit;
  // The stop of the change sets or the history, after it.
  Error history;
};

// The block after the one whose run on the witness state is still on the
// worker, executed meanwhile. Nothing of it shows before that block has been
// reported: not what went wrong, nor what its execution wrote.
struct ExecutedAhead {
  // Null at the end of the source or when err is set before execution.
  std::unique_ptr<ExecutedBlock> block;
  BlockTimes times;
  Error err;
  // The execution's writes (the preimages of the contracts it creates), in
  // a batch over the staged block's, whose writes its reads see.
  std::unique_ptr<ethdb::DbWithPendingMutations> writes;
};

class Replay {
 public:
  // REQUIRES: args.genesis.Config is set; everything given outlives the
  // replay.
  Replay(const common::Context& ctx, const StatelessArgs& args, std::ostream& out,
         const StatelessHooks& hooks);

  // Set-up, cycle, final writes and final lines; the status of the run.
  // Fatal errors are thrown as FatalStop.
  int Run();
  // The final writes, unless Run did them, and the closing of everything
  // the set-up opened, last opened first.
  void CleanUp();

 private:
  // The one place an error becomes its lines and the way on: none goes on
  // with the next block, a ReplayStop prints its lines and gives its
  // outcome, any other error is thrown as FatalStop.
  Outcome outcome(const Error& err);

  // The set-up (replay_setup.cpp), in its order. The inputs first, so that
  // a run refused for one of them leaves every file as it was and creates
  // none.
  Error setUp();
  // What the check of the inputs leaves for the rest of the set-up.
  struct ReplayStart {
    core::GenesisBlock genesis;
    // Block blockNum_ - 1, when the source has it.
    BlockPtr prev;
  };
  Error checkInputs(ReplayStart& start);
  Error openSource();
  // Refuses a state file that does not hold the state the first block
  // needs, before anything is opened for writing.
  Error checkStateFile();
  // Positions the source at blockNum_, keeping the headers it passes; block
  // blockNum_ - 1 when the source has it.
  std::pair<BlockPtr, Error> fastForward();
  // Refuses a source whose block 1 does not follow the genesis in use; the
  // block read to see that waits in pending_.
  Error checkGenesis(const common::Hash& genesisHash);
  // Opens the witness database: read-only for the resolver, else with
  // createDb.
  Error openWitnessDb();
  Error openOutputs();
  // The state file, with the genesis set up in it when the replay starts
  // at block 1.
  Error openState(const core::GenesisBlock& genesis);
  // The chain manager over the state file, and the check of the state
  // block blockNum_ - 1 left.
  Error openChain(BlockPtr prev);
  void openTrieState();
  // The reader or the writer of the witness database.
  Error openWitnessStore();

  // One block's cycle (replay_block.cpp).
  Outcome block();
  // A cancelled context stops as an interrupt does; another error is fatal.
  Error checkContext();
  // Block number from the source, or null at its end.
  std::pair<BlockPtr, Error> nextBlock(uint64_t number);
  // Block number obtained and executed into b; b stays null at the end of
  // the source.
  Error startBlock(uint64_t number, std::unique_ptr<ExecutedBlock>& b, BlockTimes& t);
  // The source's next block; with threads, from the blocks read ahead,
  // whose senders the cacher's workers recover meanwhile.
  std::pair<BlockPtr, Error> readBlock();
  // Stamps t.assembled.
  Error execute(ExecutedBlock& b, BlockTimes& t);
  Error resolve(uint64_t number);
  Error extractWitness(bool trace, ExtractedWitness& w);
  // Reads the witness back and builds the state it describes: null when
  // the block has no witness.
  std::pair<std::unique_ptr<core::state::Stateless>, Error> witnessState(
      const ExtractedWitness& w, bool trace);
  // The block run on that state and its root checked. Touches nothing of
  // the replay but what it is given and the chain context's headers, so
  // that it can run on the worker while the main thread updates the trie.
  WitnessVerdict runOnWitness(core::state::Stateless& s, const core::types::Block& block,
                              bool trace) const;
  // Stamps t.updating and t.updated.
  // verdict gives the run on the witness state, awaited only where its
  // outcome decides.
  Error checkRoots(ExecutedBlock& b, const std::function<const WitnessVerdict&()>& verdict,
                   bool trace, BlockTimes& t);
  // The stop of a final-root failure: the trie dumps and what the check found.
  Error rootFailure(const ExecutedBlock& b, const WitnessVerdict& v);
  // The block's writes into a batch of their own; the errors wait for
  // mergeBlock. Sets the trie state's block number to the block's.
  StagedBlock stageBlock(ExecutedBlock& b);
  // The staged writes into the replay's batch, or the stop of their first
  // failure.
  Error mergeBlock(ExecutedBlock& b, StagedBlock& staged);
  // Whether the state file may be committed after this block: the staged
  // writes may reach the batch limit, a snapshot or the commit interval is
  // due. Such a block is finished before the next one starts, as the
  // commit evicts from the trie that the next block reads.
  bool mayCommit(const StagedBlock& staged) const;
  // A snapshot is due after this block.
  bool snapshotDue() const;
  // The next block started while the worker runs this one; its writes go
  // into a batch over the staged ones.
  void executeAhead(StagedBlock& staged);
  // The writes of the block executed ahead into the replay's batch, after
  // those of staged, the block before it.
  Error keepAhead(StagedBlock& staged);
  // Whether a snapshot was saved.
  std::pair<bool, Error> flushAndSnapshot(const ExecutedBlock& b);
  // Moves on to the next block; an interrupt stops the replay. Stamps
  // t.committed.
  Error report(const ExecutedBlock& b, std::optional<uint64_t> witnessSize, bool snapshotSaved,
               BlockTimes& t);
  // The trie of the trie state into "right_<n>.txt"; empty when it was
  // written, else the line that says why not, for the stop that follows.
  std::string writeRight(uint64_t n);

  // The run's end (stateless.cpp).
  // Commits the batch with the record of the last completed block.
  Error commitBatch(bool final);
  // The final commit and the flushes of the output files, once the trie
  // state is open and only once; false when any failed (each printed).
  bool finishWrites();
  void finalLines(common::mclock::AbsTime replayEnd);

  const common::Context& ctx_;
  const StatelessArgs& args_;
  // Every line goes through outBuf_, which ends an open progress line first.
  ProgressLineBuf outBuf_;
  std::ostream out_;
  const StatelessHooks& hooks_;
  const params::ChainConfig& config_;
  const common::mclock::Clock& commitClock_;
  const common::mclock::Clock& clock_;

  common::mclock::AbsTime start_;
  std::shared_ptr<internal::debug::SignalQueue> signals_;
  std::unique_ptr<TimingsFile> timings_;
  std::unique_ptr<StatsFile> stats_;
  std::unique_ptr<consensus::ethash::Ethash> sourceEngine_;
  std::unique_ptr<core::BlockChain> sourceChain_;
  std::unique_ptr<BlockProvider> provider_;
  std::optional<StateHead> stateHead_;
  std::unique_ptr<ethdb::Database> stateDb_;
  std::set<uint64_t> starkBlocks_;
  common::Hash preRoot_;
  std::unique_ptr<consensus::ethash::Ethash> engine_;
  std::unique_ptr<core::BlockChain> blockChain_;
  std::unique_ptr<ReplayChain> chain_;
  std::unique_ptr<ethdb::DbWithPendingMutations> batch_;
  std::unique_ptr<StagedDatabase> staged_;
  std::unique_ptr<core::state::TrieDbState> trieState_;
  // The trie state is open: the way out commits and prints the stop line.
  bool trieStateOpen_ = false;
  std::unique_ptr<ethdb::Database> witnessDb_;
  std::unique_ptr<WitnessStatsFile> witnessStats_;
  std::unique_ptr<WitnessDBWriter> witnessWriter_;
  std::unique_ptr<WitnessDBReader> witnessReader_;

  uint64_t blockNum_ = 0;
  uint64_t processed_ = 0;
  common::mclock::AbsTime replayStart_;
  // A block read ahead by the set-up, handed out before the source's next.
  BlockPtr pending_;
  // The last block completed in this run, and the block whose state the
  // state file holds.
  BlockPtr lastBlock_;
  uint64_t held_ = 0;
  common::mclock::AbsTime lastCommit_;
  std::optional<bool> finished_;
  // Reused for each block's serialised witness.
  std::vector<uint8_t> witnessBytes_;
  // With threads: the sender workers, the blocks read ahead (each with the
  // error the source gave instead, reported when its turn comes) and the
  // thread of the runs on the witness states.
  core::txSenderCacher* senders_ = nullptr;
  std::deque<std::pair<BlockPtr, Error>> ahead_;
  bool sourceDone_ = false;
  std::unique_ptr<ReplayWorker> worker_;
  // The block executed while the one before it was verified.
  std::unique_ptr<ExecutedAhead> executedAhead_;
  ReplaySummary summary_;
};

}  // namespace state::cmd::state::stateless
