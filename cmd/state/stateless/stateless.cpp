#include "cmd/state/stateless/stateless.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>

#include "cmd/state/stateless/dumps.h"
#include "cmd/state/stateless/fatal_stop.h"
#include "cmd/state/stateless/progress_line.h"
#include "cmd/state/stateless/replay_metrics.h"
#include "cmd/state/stateless/replay_chain.h"
#include "cmd/state/stateless/run_block.h"
#include "cmd/state/stateless/snapshot.h"
#include "cmd/state/stateless/staged_database.h"
#include "cmd/state/stateless/state_head.h"
#include "cmd/state/stateless/stats_file.h"
#include "cmd/state/stateless/summary.h"
#include "cmd/state/stateless/witness_db.h"
#include "birch/db.h"
#include "common/format.h"
#include "common/mclock/mclock.h"
#include "consensus/ethash/ethash.h"
#include "consensus/misc/dao.h"
#include "core/blockchain.h"
#include "core/gaspool.h"
#include "core/state/dump_file.h"
#include "core/state/db_state_writer.h"
#include "core/state/intra_block_state.h"
#include "core/state/stateless.h"
#include "core/state/trie_db_state.h"
#include "core/state/trie_state_writer.h"
#include "core/state_processor.h"
#include "ethdb/birch_database.h"
#include "internal/debug/signals.h"
#include "log/logger.h"
#include "trie/witness.h"

namespace state::cmd::state::stateless {

using common::Hash;
using common::errors::Errorf;
using common::mclock::AbsTime;

CreateDbFunc BirchOpener() {
  return [](const std::string& path) -> std::pair<std::unique_ptr<ethdb::Database>, Error> {
    auto [db, err] = ethdb::NewBirchDatabase(path);
    return {std::move(db), err};
  };
}

namespace {

// Appends to a file; when the file already held something, the first line
// written (the header a new statistics writer always writes) is dropped so
// that a rerun adds rows under the old header.
class AppendingCsvFile final : public common::cbor::Writer {
 public:
  AppendingCsvFile(int fd, bool skipFirstLine) : file_(fd), skipping_(skipFirstLine) {}
  std::pair<size_t, Error> Write(std::span<const uint8_t> bytes) override {
    std::span<const uint8_t> rest = bytes;
    if (skipping_) {
      auto nl = std::find(rest.begin(), rest.end(), uint8_t('\n'));
      if (nl == rest.end()) return {bytes.size(), Error()};
      skipping_ = false;
      rest = rest.subspan(static_cast<size_t>(nl - rest.begin()) + 1);
    }
    if (rest.empty()) return {bytes.size(), Error()};
    auto [n, err] = file_.Write(rest);
    if (err) return {bytes.size() - rest.size() + n, err};
    return {bytes.size(), Error()};
  }

 private:
  common::cbor::FileWriter file_;
  bool skipping_;
};

int64_t Nanos(AbsTime from, AbsTime to) { return to.Sub(from).count(); }

class Replay {
 public:
  Replay(const common::Context& ctx, const StatelessArgs& args, std::ostream& out,
         const StatelessHooks& hooks)
      : ctx_(ctx),
        a_(args),
        outBuf_(out),
        out_(&outBuf_),
        hooks_(hooks),
        config_(*args.genesis.Config),
        commitClock_(args.commitClock != nullptr ? *args.commitClock : common::mclock::System()),
        clock_(args.clock != nullptr ? *args.clock : common::mclock::System()) {}

  // Set-up, cycle, final writes and final report; the status of the run.
  // Fatal errors are thrown.
  int Run();
  // The final writes, unless Run did them, and the closing of everything
  // the set-up opened, last opened first.
  void CleanUp();

 private:
  enum class Outcome { kNext, kEnd, kFailed, kTxFailed };

  [[noreturn]] static void Fatal(const std::string& text) { throw FatalStop{text}; }
  void setUp();
  // Opens the block source, read-only.
  void openSource();
  // Refuses a state file that does not hold the state the first block
  // needs, before anything is opened for writing.
  void checkStateFile();
  // Opens the witness database: read-only for the resolver, else with
  // createDb.
  void openWitnessDb();
  // Positions the source at blockNum_, keeping the headers it passes; block
  // blockNum_ - 1 when the source has it.
  BlockPtr fastForward();
  // Refuses a source whose block 1 does not follow the genesis in use; the
  // block read to see that waits in pending_.
  void checkGenesis(const common::Hash& genesisHash);
  Outcome block();
  // The trie of the trie state into "right_<n>.txt"; whether it was written.
  bool writeRight(uint64_t n);
  // Commits the batch with the record of the last completed block; prints
  // the failure and returns false.
  bool commitBatch(bool final);
  // The final commit and the flushes of the output files, once; false when
  // any failed (each printed).
  bool finishWrites();

  const common::Context& ctx_;
  const StatelessArgs& a_;
  // Every line goes through outBuf_, which ends an open progress line first.
  ProgressLineBuf outBuf_;
  std::ostream out_;
  const StatelessHooks& hooks_;
  const params::ChainConfig& config_;
  const common::mclock::Clock& commitClock_;
  const common::mclock::Clock& clock_;

  AbsTime start_;
  std::shared_ptr<internal::debug::SignalQueue> signals_;
  std::FILE* timings_ = nullptr;
  std::unique_ptr<StatsFile> stats_;
  std::unique_ptr<consensus::ethash::Ethash> sourceEngine_;
  std::unique_ptr<core::BlockChain> sourceChain_;
  std::unique_ptr<BlockProvider> provider_;
  std::optional<StateHead> stateHead_;
  std::unique_ptr<ethdb::Database> stateDb_;
  std::set<uint64_t> starkBlocks_;
  Hash preRoot_;
  std::unique_ptr<consensus::ethash::Ethash> engine_;
  std::unique_ptr<core::BlockChain> bc_;
  std::unique_ptr<ReplayChain> chain_;
  std::unique_ptr<ethdb::DbWithPendingMutations> batch_;
  std::unique_ptr<StagedDatabase> staged_;
  std::unique_ptr<core::state::TrieDbState> tds_;
  bool stopLine_ = false;
  std::unique_ptr<ethdb::Database> witnessDb_;
  int witnessStatsFd_ = -1;
  std::unique_ptr<AppendingCsvFile> witnessStatsFile_;
  std::unique_ptr<CsvWriter> witnessStatsCsv_;
  std::unique_ptr<WitnessDBWriter> witnessWriter_;
  std::unique_ptr<WitnessDBReader> witnessReader_;

  uint64_t blockNum_ = 0;
  uint64_t processed_ = 0;
  AbsTime replayStart_;
  // A block read ahead by the set-up, handed out before the source's next.
  BlockPtr pending_;
  // The last block completed in this run, and the block whose state the
  // state file holds.
  BlockPtr lastBlock_;
  uint64_t held_ = 0;
  AbsTime lastCommit_;
  std::optional<bool> finished_;
  // Reused for each block's serialised witness.
  std::vector<uint8_t> witnessBytes_;
  ReplaySummary summary_;
};

void Replay::setUp() {
  core::state::MaxTrieCacheSize.store(a_.triesize);
  start_ = common::mclock::Now();
  signals_ = internal::debug::NotifySignals();
  blockNum_ = a_.blockNum;

  // The inputs first: a run refused for one of them leaves every file as
  // it was, and creates none.
  if (blockNum_ == 0) {
    Fatal("block 0 is the genesis, which is set up rather than replayed: the first block is 1");
  }
  if (a_.useStatelessResolver && a_.witnessDatabasePath.empty()) {
    Fatal("to use stateless resolver, set the witness DB path");
  }
  openSource();
  if (!a_.starkBlocksFile.empty()) {
    auto [set, err] = parseStarkBlockFile(a_.starkBlocksFile);
    if (err) Fatal(fmt::format("{}", err));
    starkBlocks_ = std::move(set);
  }
  checkStateFile();
  auto [genesis, gerr] = a_.genesis.ToBlock(nullptr, false);
  if (gerr) Fatal(fmt::format("{}", gerr));
  engine_ = consensus::ethash::NewFullFaker();
  chain_ = std::make_unique<ReplayChain>(*engine_);
  BlockPtr prev = fastForward();
  if (blockNum_ == 1) checkGenesis(genesis.block->Hash());
  if (prev && stateHead_ && stateHead_->hash != prev->Hash()) {
    Fatal(fmt::format("the state file {} holds the state after block {} {}, but the block source's "
                      "block {} is {}: another chain",
                      a_.statefile, stateHead_->number, stateHead_->hash, prev->NumberU64(),
                      prev->Hash()));
  }

  openWitnessDb();

  timings_ = std::fopen("timings.txt", "w+");
  if (timings_ == nullptr) Fatal(fmt::format("open timings.txt: {}", std::strerror(errno)));
  std::fputs("blockNr,exec,resolve,stateless_exec,calc_root,mod_root\n", timings_);

  {
    auto [sf, err] = StatsFile::New(a_.statsfile, out_);
    if (err) Fatal(fmt::format("{}", err));
    stats_ = std::move(sf);
  }

  {
    auto [db, err] = a_.createDb(a_.statefile);
    if (err) Fatal(fmt::format("{}", err));
    stateDb_ = std::move(db);
  }

  preRoot_ = Hash();
  held_ = blockNum_ - 1;
  if (blockNum_ == 1) {
    auto [setup, err] = core::SetupGenesisBlock(*stateDb_, &a_.genesis, a_.writeHistory);
    if (err) Fatal(fmt::format("{}", err));
    preRoot_ = genesis.block->Root();
    if (!stateHead_) {
      if (Error werr = WriteStateHead(*stateDb_, {0, genesis.block->Hash()})) {
        Fatal(fmt::format("{}", werr));
      }
    }
  }

  if (config_.EIP2027Block) {
    // Not a stop: the blocks before the first account with a storage size
    // replay fine, and the user may want exactly those.
    log::Warn(
        "Block witnesses carry no storage sizes (EIP-2027): re-execution from a witness fails "
        "once an account holds one",
        "eip2027Block", config_.EIP2027Block->String());
  }
  {
    auto [bc, err] = core::NewBlockChain(*stateDb_, nullptr, config_, *engine_, core::vm::Config{});
    if (err) Fatal(fmt::format("state file {}: {}", a_.statefile, err));
    bc_ = std::move(bc);
  }
  chain_->SetFallbacks(sourceChain_.get(), bc_.get());

  if (blockNum_ > 1) {
    // A state file holds no block past the genesis: the previous block
    // comes from the source.
    if (!prev) prev = bc_->GetBlockByNumber(blockNum_ - 1);
    if (!prev) Fatal(fmt::format("block {} not found: the block source ends before it", blockNum_ - 1));
    chain_->Add(*prev);
    out_ << fmt::format("Block number: {}\n", blockNum_ - 1);
    out_ << fmt::format("Block root hash: {:x}\n", prev->Root()) << std::flush;
    preRoot_ = prev->Root();
    if (a_.verifySnapshot) {
      out_ << "Verifying snapshot..\n" << std::flush;
      if (checkRoots(*stateDb_, preRoot_, blockNum_ - 1, out_)) {
        // The state does not hold what block N - 1 left: replaying on it
        // would only produce wrong roots.
        throw Outcome::kFailed;
      }
      out_ << "Verifying snapshot... OK\n" << std::flush;
    }
  }

  batch_ = stateDb_->NewBatch();
  staged_ = std::make_unique<StagedDatabase>(*batch_);
  tds_ = core::state::NewTrieDbState(preRoot_, *staged_, blockNum_ - 1);
  tds_->SetResolveReads(false);
  tds_->SetNoHistory(!a_.writeHistory);
  stopLine_ = true;

  if (witnessDb_) {
    if (a_.useStatelessResolver) {
      witnessReader_ = std::make_unique<WitnessDBReader>(*witnessDb_);
      out_ << fmt::format("Will use the stateless resolver with DB: {}\n", a_.witnessDatabasePath);
    } else {
      const std::string statsPath = fmt::format("{}.stats.csv", a_.witnessDatabasePath);
      // Appended to, so that a rerun keeps the rows of the runs before.
      witnessStatsFd_ = ::open(statsPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
      if (witnessStatsFd_ < 0) Fatal(fmt::format("open {}: {}", statsPath, std::strerror(errno)));
      struct stat st {};
      const bool hadRows = ::fstat(witnessStatsFd_, &st) == 0 && st.st_size > 0;
      witnessStatsFile_ = std::make_unique<AppendingCsvFile>(witnessStatsFd_, hadRows);
      witnessStatsCsv_ = std::make_unique<CsvWriter>(*witnessStatsFile_);
      auto [w, werr] = WitnessDBWriter::New(*witnessDb_, *witnessStatsCsv_);
      if (werr) Fatal(fmt::format("{}", werr));
      witnessWriter_ = std::move(w);
      out_ << fmt::format("witnesses will be stored to a db at path: {}\n\tstats: {}\n",
                          a_.witnessDatabasePath, statsPath);
    }
    out_.flush();
  }

  lastCommit_ = commitClock_.Now();
  replayStart_ = clock_.Now();
}

void Replay::openSource() {
  auto [uri, err] = ParseURI(a_.blockSourceURI);
  if (err) Fatal(fmt::format("{}", err));
  if (uri.scheme == "exportfile") {
    auto [p, perr] = BlockProviderForURI(a_.blockSourceURI, a_.createDb, out_, &config_);
    if (perr) Fatal(fmt::format("{}", perr));
    provider_ = std::move(p);
    return;
  }
  // The chain database is read through a chain manager of our own, which
  // also answers for the headers of the replay's chain context.
  out_ << "Source of blocks: db @ " << uri.path << "\n" << std::flush;
  auto [db, derr] = OpenChainDb(uri.path, a_.openDb, kAsBlockSource);
  if (derr) Fatal(fmt::format("{}", derr));
  sourceEngine_ = consensus::ethash::NewFullFaker();
  auto [sbc, berr] = core::NewBlockChain(*db, nullptr, config_, *sourceEngine_, core::vm::Config{});
  if (berr) {
    db->Close();
    Fatal(fmt::format("block source {}: {}", uri.path, berr));
  }
  sourceChain_ = std::move(sbc);
  core::BlockChain* chain = sourceChain_.get();
  provider_ = std::make_unique<BlockChainBlockProvider>(
      [chain](uint64_t n) { return chain->GetBlockByNumber(n); }, std::move(db));
}

void Replay::openWitnessDb() {
  if (a_.witnessDatabasePath.empty()) return;
  const std::string& path = a_.witnessDatabasePath;
  // For the resolver the store is an input: it must be there, and reading
  // it changes nothing.
  if (a_.useStatelessResolver && !std::filesystem::exists(path)) {
    Fatal(fmt::format("no such witness database: {}", path));
  }
  auto [db, err] = (a_.useStatelessResolver ? a_.openDb : a_.createDb)(path);
  if (err) Fatal(fmt::format("witness database {}: {}", path, err));
  witnessDb_ = std::move(db);
}

void Replay::checkStateFile() {
  auto [look, err] = LookAtStateFile(a_.statefile, a_.openDb);
  if (err) Fatal(fmt::format("{}", err));
  const bool given = a_.blockGiven || blockNum_ != 1;
  if (std::string refusal = ResumeRefusal(a_.statefile, look, blockNum_, given); !refusal.empty()) {
    Fatal(refusal);
  }
  stateHead_ = look.head;
}

BlockPtr Replay::fastForward() {
  if (sourceChain_) {
    if (Error err = provider_->FastFwd(blockNum_)) Fatal(fmt::format("{}", err));
    return blockNum_ > 1 ? sourceChain_->GetBlockByNumber(blockNum_ - 1) : nullptr;
  }
  // The export file's fast-forward, block by block, so that the ring gets
  // the headers of the blocks passed (those BLOCKHASH asks for).
  BlockPtr last;
  while (true) {
    auto [b, err] = provider_->NextBlock();
    if (err) Fatal(fmt::format("{}", err));
    if (!b) break;
    if (!last && b->NumberU64() != 0) {
      Fatal(fmt::format("export file must start at the genesis block; its first block is {}",
                        b->NumberU64()));
    }
    chain_->Add(*b);
    last = std::move(b);
    if (blockNum_ <= 1 || last->NumberU64() >= blockNum_ - 1) break;
  }
  return last && last->NumberU64() == blockNum_ - 1 ? last : nullptr;
}

void Replay::checkGenesis(const common::Hash& genesisHash) {
  BlockPtr first;
  if (sourceChain_) {
    first = sourceChain_->GetBlockByNumber(1);
  } else {
    auto [b, err] = provider_->NextBlock();
    if (err) Fatal(fmt::format("{}", err));
    pending_ = b;
    first = std::move(b);
  }
  if (first && first->NumberU64() == 1 && first->ParentHash() != genesisHash) {
    Fatal(fmt::format("block 1's parent is {}, but the genesis ({}) is {}: wrong or missing --genesis?",
                      first->ParentHash(), a_.genesisName, genesisHash));
  }
}

bool Replay::writeRight(uint64_t n) {
  const std::string name = fmt::format("right_{}.txt", n);
  if (core::state::WriteDumpFile(name, [&](common::cbor::Writer& w) { tds_->PrintTrie(w); })) return true;
  out_ << fmt::format("open {}: {}\n", name, std::strerror(errno));
  return false;
}

bool Replay::commitBatch(bool final) {
  Error err;
  if (lastBlock_ && lastBlock_->NumberU64() != held_) {
    err = WriteStateHead(*batch_, {lastBlock_->NumberU64(), lastBlock_->Hash()});
  }
  if (!err && hooks_.beforeCommit) err = hooks_.beforeCommit(final);
  if (!err) err = batch_->Commit().second;
  if (err) {
    out_ << fmt::format("Failed to commit batch: {}\n", err) << std::flush;
    return false;
  }
  if (lastBlock_) held_ = lastBlock_->NumberU64();
  lastCommit_ = commitClock_.Now();
  return true;
}

bool Replay::finishWrites() {
  if (finished_) return *finished_;
  bool ok = true;
  if (witnessStatsCsv_) {
    if (Error err = witnessStatsCsv_->Flush()) {
      out_ << fmt::format("Failed to write {}.stats.csv: {}\n", a_.witnessDatabasePath, err);
      ok = false;
    }
  }
  if (batch_ && !commitBatch(true)) ok = false;
  if (stats_) {
    if (Error err = stats_->Close()) {
      out_ << fmt::format("Failed to write {}: {}\n", a_.statsfile, err);
      ok = false;
    }
  }
  if (timings_ != nullptr && std::fflush(timings_) != 0) {
    out_ << fmt::format("Failed to write timings.txt: {}\n", std::strerror(errno));
    ok = false;
  }
  out_.flush();
  finished_ = ok;
  return ok;
}

Replay::Outcome Replay::block() {
  if (Error err = ctx_.Err()) {
    // A signal that cancelled the context after the last block's look at
    // the interrupt is the same interrupt.
    if (!common::errors::Is(err, common::ErrCanceled)) Fatal(fmt::format("{}", err));
    out_ << "interrupted, please wait for cleanup...\n";
    return Outcome::kEnd;
  }
  const bool witnessDue = blockNum_ >= a_.witnessThreshold;
  tds_->SetResolveReads(witnessDue);
  BlockPtr block = std::move(pending_);
  if (!block) {
    auto [next, nerr] = provider_->NextBlock();
    if (nerr) Fatal(fmt::format("{}", nerr));
    block = std::move(next);
  }
  if (!block) return Outcome::kEnd;
  if (block->NumberU64() != blockNum_) {
    Fatal(fmt::format("block number mismatch (want={} got={})", blockNum_, block->NumberU64()));
  }
  chain_->Add(*block);
  const AbsTime execStart = common::mclock::Now();

  core::state::IntraBlockState ibs(*tds_);
  core::state::TrieStateWriter trieWriter(*tds_);
  core::GasPool gp;
  gp.AddGas(block->GasLimit());
  const core::types::Header header = block->Header();
  tds_->StartNewBuffer();
  if (consensus::misc::IsDAOForkBlock(config_, block->Number())) {
    consensus::misc::ApplyDAOHardFork(ibs);
  }
  const bool byzantium = config_.IsByzantium(block->Number());
  const core::vm::Config vmConfig;
  core::types::Receipts receipts;
  uint64_t usedGas = 0;
  int i = 0;
  for (const auto& tx : block->Transactions()) {
    ibs.Prepare(tx->Hash(), block->Hash(), i++);
    auto [receipt, err] = core::ApplyTransaction(config_, chain_.get(), std::nullopt, gp, ibs,
                                                 trieWriter, header, *tx, &usedGas, vmConfig);
    if (err) {
      out_ << fmt::format("tx {:x} failed: {}\n", tx->Hash(), err);
      return Outcome::kTxFailed;
    }
    if (!byzantium) tds_->StartNewBuffer();
    receipts.push_back(std::move(receipt));
  }
  if (auto [assembled, err] = engine_->FinalizeAndAssemble(config_, header, ibs, block->Transactions(),
                                                           block->Uncles(), receipts);
      err) {
    out_ << fmt::format("Finalize of block {} failed: {}\n", blockNum_, err);
    return Outcome::kFailed;
  }
  const AbsTime execEnd = common::mclock::Now();
  const common::Context flags = config_.WithEIPsFlags(common::Background(), block->Number());
  if (Error err = ibs.FinalizeTx(flags, trieWriter)) {
    out_ << fmt::format("FinalizeTx of block {} failed: {}\n", blockNum_, err);
    return Outcome::kFailed;
  }
  const bool trace = blockNum_ == a_.traceBlock;

  if (witnessReader_) {
    tds_->SetBlockNr(blockNum_);
    if (Error err = tds_->ResolveStateTrieStateless(*witnessReader_)) {
      out_ << fmt::format("Failed to statelessly resolve state trie: {}\n", err);
      return Outcome::kFailed;
    }
  } else {
    auto [witnesses, err] = tds_->ResolveStateTrie(witnessWriter_ != nullptr, false);
    if (err) {
      out_ << fmt::format("Failed to resolve state trie: {}\n", err);
      return Outcome::kFailed;
    }
    if (!witnesses.empty()) {
      // Fatal, but through the replay's clean-up.
      if (Error uerr = witnessWriter_->Upsert(
              blockNum_, static_cast<uint32_t>(core::state::MaxTrieCacheSize.load()), witnesses)) {
        Fatal(fmt::format("{}", uerr));
      }
    }
  }
  const AbsTime resolveEnd = common::mclock::Now();

  trie::Witness witness;
  witnessBytes_.clear();
  std::optional<uint64_t> witnessSize;
  if (witnessDue) {
    Error err;
    std::tie(witness, err) = tds_->ExtractWitness(trace, a_.binary);
    trie::BlockWitnessStats wstats;
    if (!err) {
      common::cbor::VectorWriter w(witnessBytes_);
      std::tie(wstats, err) = witness.WriteTo(w);
    }
    if (err) {
      out_ << fmt::format("error extracting witness for block {}: {}\n", blockNum_, err);
      return Outcome::kFailed;
    }
    if (Error serr = stats_->AddRow(blockNum_, wstats)) Fatal(fmt::format("{}", serr));
    witnessSize = wstats.BlockWitnessSize();
  }

  const AbsTime statelessStart = common::mclock::Now();
  bool finalRootFail = false;
  // The roots of a root mismatch, for the line that follows the dumps.
  const core::state::RootMismatchError* mismatch = nullptr;
  Error checkErr;
  if (witnessDue && !witnessBytes_.empty()) {
    common::cbor::SpanReader r(witnessBytes_);
    auto [readBack, rerr] = trie::NewWitnessFromReader(r, trace);
    witness.WriteDiff(readBack, out_);
    if (rerr) {
      out_ << fmt::format("error deserializing witness for block {}: {}\n", blockNum_, rerr);
      return Outcome::kFailed;
    }
    const bool stark = starkBlocks_.contains(blockNum_);
    if (stark) {
      if (Error err = starkData(readBack, a_.starkStatsBase, blockNum_ - 1)) {
        Fatal(fmt::format("{}", err));
      }
    }
    auto [s, serr] = core::state::NewStateless(preRoot_, readBack, blockNum_ - 1, trace, a_.binary);
    if (serr) {
      out_ << fmt::format("Error making stateless2 for block {}: {}\n", blockNum_, serr);
      writeRight(blockNum_ - 1);
      return Outcome::kFailed;
    }
    if (stark) {
      if (Error err = statePicture(s->GetTrie(), blockNum_ - 1)) Fatal(fmt::format("{}", err));
    }
    core::state::IntraBlockState sibs(*s);
    sibs.SetTrace(trace);
    s->SetBlockNr(blockNum_);
    if (Error err = runBlock(sibs, *s, *s, config_, chain_.get(), *block)) {
      out_ << fmt::format("Error running block {} through stateless2: {}\n", blockNum_, err);
      finalRootFail = true;
    } else if (!a_.binary) {
      if ((checkErr = s->CheckRoot(block->Root()))) {
        out_ << fmt::format("Wrong block hash {:x} in block {}\n", block->Hash(), blockNum_);
        mismatch = checkErr.As<core::state::RootMismatchError>();
        finalRootFail = true;
      }
    }
  }
  const AbsTime calcStart = common::mclock::Now();

  Hash preCalculated;
  if (a_.tryPreRoot) {
    Error err;
    std::tie(preCalculated, err) = tds_->CalcTrieRoots(trace);
    if (err) {
      out_ << fmt::format("failed to calculate preRoot for block {}: {}\n", blockNum_, err);
      return Outcome::kFailed;
    }
  }
  const AbsTime modStart = common::mclock::Now();
  auto [roots, uerr] = tds_->UpdateStateTrie();
  const AbsTime modEnd = common::mclock::Now();
  if (uerr) {
    out_ << fmt::format("failed to calculate IntermediateRoot: {}\n", uerr);
    return Outcome::kFailed;
  }
  if (a_.tryPreRoot && preCalculated != tds_->LastRoot()) {
    writeRight(blockNum_);
    out_ << fmt::format("block {}, preCalculatedRoot {:x} != lastRoot {:x}\n", blockNum_,
                        preCalculated, tds_->LastRoot());
    return Outcome::kFailed;
  }
  if (finalRootFail) {
    const bool right = writeRight(blockNum_);
    if (checkErr) {
      // What the check found, and where to look.
      // The check writes its own dump of the trie it built, when it can.
      std::vector<std::string> dumps;
      if (const std::string root = fmt::format("root_{}.txt", blockNum_);
          mismatch && std::filesystem::exists(root)) {
        dumps.push_back(root);
      }
      if (right) dumps.push_back(fmt::format("right_{}.txt", blockNum_));
      const std::string found =
          mismatch ? fmt::format("root from the witness {:x}, header root {:x}", mismatch->Root,
                                 mismatch->Expected)
                   : fmt::format("{}; header root {:x}", checkErr, header.Root);
      out_ << fmt::format("{}; trie dumps: {}\n", found,
                          dumps.empty() ? "none written" : fmt::format("{}", fmt::join(dumps, ", ")));
    }
    return Outcome::kFailed;
  }
  if (!byzantium) {
    for (size_t k = 0; k < receipts.size() && k < roots.size(); ++k) {
      receipts[k]->PostState = roots[k].Bytes();
    }
  }
  const Hash last = roots.empty() ? tds_->LastRoot() : roots.back();
  if (last != header.Root) {
    out_ << fmt::format("Root hash does not match for block {}, expected {:x}, was {:x}\n",
                        blockNum_, header.Root, last);
    return Outcome::kFailed;
  }

  const AbsTime rootsEnd = common::mclock::Now();

  // The block's writes are staged in a batch of their own, merged into the
  // replay's batch only when all of them succeeded: a failure leaves nothing
  // of the block for the exit commit to store.
  tds_->SetBlockNr(blockNum_);
  {
    std::unique_ptr<ethdb::DbWithPendingMutations> staging = batch_->NewBatch();
    staged_->SetTarget(*staging);
    struct Restore {
      StagedDatabase& db;
      ethdb::Database& batch;
      ~Restore() { db.SetTarget(batch); }
    } restore{*staged_, *batch_};
    std::unique_ptr<core::state::DbStateWriter> writer = tds_->DbStateWriter();
    if (Error err = ibs.CommitBlock(flags, *writer)) {
      out_ << fmt::format("Commiting block {} failed: {}", blockNum_, err);
      return Outcome::kFailed;
    }
    if (hooks_.afterCommitBlock) {
      if (Error err = hooks_.afterCommitBlock(blockNum_)) {
        out_ << fmt::format("Writing changesets for block {} failed: {}", blockNum_, err);
        return Outcome::kFailed;
      }
    }
    if (a_.writeHistory) {
      if (Error err = writer->WriteChangeSets()) {
        out_ << fmt::format("Writing changesets for block {} failed: {}", blockNum_, err);
        return Outcome::kFailed;
      }
      if (Error err = writer->WriteHistory()) {
        out_ << fmt::format("Writing history for block {} failed: {}", blockNum_, err);
        return Outcome::kFailed;
      }
    }
    if (Error err = staging->Commit().second) {
      out_ << fmt::format("Commiting block {} failed: {}", blockNum_, err);
      return Outcome::kFailed;
    }
  }
  lastBlock_ = block;

  const bool snapshotDue = a_.interval > 0 && blockNum_ > 0 && blockNum_ >= a_.ignoreOlderThan &&
                           blockNum_ % a_.interval == 0;
  // Besides the batch's size and the snapshots, time: a run killed at any
  // moment keeps all but the blocks of the last interval.
  const bool commitDue = commitClock_.Now().Sub(lastCommit_) >= kCommitInterval;
  if (batch_->BatchSize() >= 100000 || snapshotDue || commitDue) {
    if (!commitBatch(false)) return Outcome::kFailed;
    tds_->EvictTries(false);
  }
  if (snapshotDue) {
    out_ << fmt::format("\nSaving snapshot at block {}, hash {:x}\n", blockNum_, header.Root);
    saveSnapshot(*stateDb_, fmt::format("{}_{}", a_.statefile, blockNum_), a_.createDb, out_);
  }

  if (a_.report) {
    BlockReport r{blockNum_, block->Transactions().size(), header.GasUsed, witnessSize,
                  {execStart, execEnd, statelessStart, calcStart, rootsEnd, common::mclock::Now()}};
    Report(r);
    summary_.AddBlock(r.number, r.transactions, r.gas);
    if (witnessSize) summary_.AddWitness(*witnessSize);
  }

  preRoot_ = header.Root;
  ++blockNum_;
  ++processed_;
  if (blockNum_ % 1000 == 0) {
    // The rate over the time that really passed, not over whole seconds.
    const double secs =
        static_cast<double>(std::max<int64_t>(clock_.Now().Sub(replayStart_).count(), 1)) / 1e9;
    out_ << fmt::format("{}Processed {} blocks ({} blocks/sec)", snapshotDue ? "" : "\r", blockNum_,
                        static_cast<double>(processed_) / secs)
         << std::flush;
    outBuf_.Opened();
  }
  std::fprintf(timings_, "%llu,%lld,%lld,%lld,%lld,%lld\n",
               static_cast<unsigned long long>(blockNum_),
               static_cast<long long>(Nanos(execStart, execEnd)),
               static_cast<long long>(Nanos(execEnd, resolveEnd)),
               static_cast<long long>(Nanos(statelessStart, calcStart)),
               static_cast<long long>(Nanos(calcStart, modStart)),
               static_cast<long long>(Nanos(modStart, modEnd)));
  // Readable while the replay runs, which may be for hours.
  std::fflush(timings_);
  if (signals_->Poll() != 0 || (hooks_.interrupt && hooks_.interrupt(blockNum_))) {
    out_ << "interrupted, please wait for cleanup...\n";
    return Outcome::kEnd;
  }
  return Outcome::kNext;
}

int Replay::Run() {
  try {
    setUp();
  } catch (Outcome) {
    return 1;
  }
  Outcome o;
  do {
    o = block();
  } while (o == Outcome::kNext);
  const AbsTime replayEnd = clock_.Now();
  // Written before the report, so that its resume block is the one the
  // state file holds even when the commit fails.
  const bool written = finishWrites();
  if (o == Outcome::kTxFailed) return 1;
  out_ << fmt::format("Processed {} blocks\n", processed_);
  out_ << fmt::format("Next time specify -block {}\n", held_ + 1);
  out_ << fmt::format("Stateless client analysis took {}\n",
                      common::DurationText(Nanos(start_, common::mclock::Now())))
       << std::flush;
  if (a_.report) {
    summary_.Write(out_, replayEnd.Sub(replayStart_),
                   {a_.statsfile, "timings.txt", a_.statefile});
    out_.flush();
  }
  return o == Outcome::kFailed || !written ? 1 : 0;
}

void Replay::CleanUp() {
  if (stopLine_) finishWrites();
  if (witnessStatsCsv_) {
    witnessWriter_.reset();
    witnessStatsCsv_.reset();
    witnessStatsFile_.reset();
    ::close(witnessStatsFd_);
  }
  witnessReader_.reset();
  if (witnessDb_) witnessDb_->Close();
  if (stopLine_) out_ << fmt::format("stoppped at block number: {}\n", held_ + 1) << std::flush;
  tds_.reset();
  staged_.reset();
  batch_.reset();
  chain_.reset();
  if (bc_) bc_->Stop();
  bc_.reset();
  if (stateDb_) stateDb_->Close();
  if (sourceChain_) sourceChain_->Stop();
  sourceChain_.reset();
  if (provider_) (void)provider_->Close();
  if (stats_) (void)stats_->Close();
  if (timings_) std::fclose(timings_);
  timings_ = nullptr;
  if (signals_) internal::debug::StopNotify(signals_);
}

}  // namespace

CreateDbFunc BirchReadOnlyOpener() {
  return [](const std::string& path) -> std::pair<std::unique_ptr<ethdb::Database>, Error> {
    birch::Options opts;
    opts.ReadOnly = true;
    opts.Timeout = std::chrono::seconds(1);
    auto [db, err] = birch::DB::Open(path, 0, &opts);
    if (err) return {nullptr, err};
    return {std::make_unique<ethdb::BirchDatabase>(std::move(db), path), Error()};
  };
}

StatelessResult Stateless(const common::Context& ctx, const StatelessArgs& args, std::ostream& out,
                          const StatelessHooks& hooks) {
  if (!args.genesis.Config) return {1, fmt::format("{}", Error(core::errGenesisNoConfig)), true};
  Replay r(ctx, args, out, hooks);
  StatelessResult res;
  try {
    res.status = r.Run();
  } catch (const FatalStop& f) {
    r.CleanUp();
    return {1, f.text, f.user};
  }
  r.CleanUp();
  return res;
}

}  // namespace state::cmd::state::stateless
