// The replay's set-up: the inputs checked first, then the output files, the
// state file, the chain managers, the trie state and the witness store.
#include <fmt/format.h>

#include <filesystem>

#include "cmd/state/stateless/dumps.h"
#include "cmd/state/stateless/replay.h"
#include "cmd/state/stateless/snapshot.h"
#include "core/types/transaction_signing.h"
#include "log/logger.h"

namespace state::cmd::state::stateless {

using common::errors::Errorf;

Error Replay::setUp() {
  core::state::MaxTrieCacheSize.store(args_.triesize);
  start_ = common::mclock::Now();
  signals_ = internal::debug::NotifySignals();
  blockNum_ = args_.blockNum;
  ReplayStart start;
  if (Error err = checkInputs(start)) return err;
  if (Error err = openOutputs()) return err;
  if (Error err = openState(start.genesis)) return err;
  if (Error err = openChain(std::move(start.prev))) return err;
  openTrieState();
  if (Error err = openWitnessStore()) return err;
  if (args_.threads > 0) {
    worker_ = std::make_unique<ReplayWorker>();
    // Reading ahead would wait for blocks a pipe has not delivered yet, and
    // the block in hand would wait with them: only a source that is there
    // in full is read ahead.
    auto [uri, uerr] = ParseURI(args_.blockSourceURI);
    std::error_code ec;
    if (!uerr && (uri.scheme != "exportfile" || std::filesystem::is_regular_file(uri.path, ec))) {
      senders_ = &core::senderCacherWith(static_cast<int>(args_.threads));
    }
    if (senders_ && pending_) {
      senders_->recover(core::types::MakeSigner(config_, pending_->Number()),
                        pending_->Transactions());
    }
  }
  lastCommit_ = commitClock_.Now();
  replayStart_ = clock_.Now();
  return Error();
}

Error Replay::checkInputs(ReplayStart& start) {
  if (blockNum_ == 0) {
    return common::errors::New(
        "block 0 is the genesis, which is set up rather than replayed: the first block is 1");
  }
  if (args_.useStatelessResolver && args_.witnessDatabasePath.empty()) {
    return common::errors::New("to use stateless resolver, set the witness DB path");
  }
  if (Error err = openSource()) return err;
  if (!args_.starkBlocksFile.empty()) {
    auto [set, err] = parseStarkBlockFile(args_.starkBlocksFile);
    if (err) return err;
    starkBlocks_ = std::move(set);
  }
  if (Error err = checkStateFile()) return err;
  Error err;
  // Block 0 alone, for the checks: its states are never made (the state
  // file gets its own at openState).
  std::tie(start.genesis, err) = args_.genesis.ToBlock(nullptr, false);
  if (err) return err;
  start.genesis.source = nullptr;
  start.genesis.ownDb.reset();
  engine_ = consensus::ethash::NewFullFaker();
  chain_ = std::make_unique<ReplayChain>(*engine_);
  std::tie(start.prev, err) = fastForward();
  if (err) return err;
  if (blockNum_ == 1) {
    if (Error gerr = checkGenesis(start.genesis.block->Hash())) return gerr;
  }
  const BlockPtr& prev = start.prev;
  if (prev && stateHead_ && stateHead_->hash != prev->Hash()) {
    return Errorf("the state file {} holds the state after block {} {}, but the block source's "
                  "block {} is {}: another chain",
                  args_.statefile, stateHead_->number, stateHead_->hash, prev->NumberU64(), prev->Hash());
  }
  return Error();
}

Error Replay::openSource() {
  auto [uri, err] = ParseURI(args_.blockSourceURI);
  if (err) return err;
  if (uri.scheme == "exportfile") {
    auto [p, perr] = BlockProviderForURI(args_.blockSourceURI, args_.createDb, out_, &config_);
    if (perr) return perr;
    provider_ = std::move(p);
    return Error();
  }
  // The chain database is read through a chain manager of our own, which
  // also answers for the headers of the replay's chain context.
  out_ << "Source of blocks: db @ " << uri.path << "\n" << std::flush;
  auto [db, derr] = OpenChainDb(uri.path, args_.openDb, kAsBlockSource);
  if (derr) return derr;
  sourceEngine_ = consensus::ethash::NewFullFaker();
  auto [sbc, berr] = core::NewBlockChain(*db, nullptr, config_, *sourceEngine_, core::vm::Config{});
  if (berr) {
    db->Close();
    return Errorf("block source {}: {}", uri.path, berr);
  }
  sourceChain_ = std::move(sbc);
  core::BlockChain* chain = sourceChain_.get();
  provider_ = std::make_unique<BlockChainBlockProvider>(
      [chain](uint64_t n) { return chain->GetBlockByNumber(n); }, std::move(db));
  return Error();
}

Error Replay::checkStateFile() {
  auto [look, err] = LookAtStateFile(args_.statefile, args_.openDb);
  if (err) return err;
  const bool given = args_.blockGiven || blockNum_ != 1;
  if (std::string refusal = ResumeRefusal(args_.statefile, look, blockNum_, given); !refusal.empty()) {
    return common::errors::New(std::move(refusal));
  }
  stateHead_ = look.head;
  return Error();
}

std::pair<BlockPtr, Error> Replay::fastForward() {
  if (sourceChain_) {
    if (Error err = provider_->FastFwd(blockNum_)) return {nullptr, err};
    return {blockNum_ > 1 ? sourceChain_->GetBlockByNumber(blockNum_ - 1) : nullptr, Error()};
  }
  // The export file's fast-forward, block by block, so that the ring gets
  // the headers of the blocks passed (those BLOCKHASH asks for).
  BlockPtr last;
  while (true) {
    auto [b, err] = provider_->NextBlock();
    if (err) return {nullptr, err};
    if (!b) break;
    if (!last && b->NumberU64() != 0) {
      return {nullptr, Errorf("export file must start at the genesis block; its first block is {}",
                              b->NumberU64())};
    }
    chain_->Add(*b);
    last = std::move(b);
    if (blockNum_ <= 1 || last->NumberU64() >= blockNum_ - 1) break;
  }
  return {last && last->NumberU64() == blockNum_ - 1 ? last : nullptr, Error()};
}

Error Replay::checkGenesis(const common::Hash& genesisHash) {
  BlockPtr first;
  if (sourceChain_) {
    first = sourceChain_->GetBlockByNumber(1);
  } else {
    auto [b, err] = provider_->NextBlock();
    if (err) return err;
    pending_ = b;
    first = std::move(b);
  }
  if (first && first->NumberU64() == 1 && first->ParentHash() != genesisHash) {
    return Errorf("block 1's parent is {}, but the genesis ({}) is {}: wrong or missing --genesis?",
                  first->ParentHash(), args_.genesisName, genesisHash);
  }
  return Error();
}

Error Replay::openWitnessDb() {
  if (args_.witnessDatabasePath.empty()) return Error();
  const std::string& path = args_.witnessDatabasePath;
  // For the resolver the store is an input: it must be there, and reading
  // it changes nothing.
  if (args_.useStatelessResolver && !std::filesystem::exists(path)) {
    return Errorf("no such witness database: {}", path);
  }
  auto [db, err] = (args_.useStatelessResolver ? args_.openDb : args_.createDb)(path);
  if (err) return Errorf("witness database {}: {}", path, err);
  witnessDb_ = std::move(db);
  return Error();
}

Error Replay::openOutputs() {
  if (Error err = openWitnessDb()) return err;
  auto [timings, terr] = TimingsFile::Create(std::string(kTimingsFile));
  if (terr) return terr;
  timings_ = std::move(timings);
  auto [stats, serr] = StatsFile::New(args_.statsfile, out_);
  if (serr) return serr;
  stats_ = std::move(stats);
  return Error();
}

Error Replay::openState(const core::GenesisBlock& genesis) {
  auto [db, err] = args_.createDb(args_.statefile);
  if (err) return err;
  stateDb_ = std::move(db);
  preRoot_ = common::Hash();
  held_ = blockNum_ - 1;
  if (blockNum_ != 1) return Error();
  // The replay's trie starts from the root alone: without the hashes of the
  // unloaded genesis trie its first resolution would read the whole state.
  // Block 0's commit writes them with the state, which it takes straight
  // from the record: the states of a big allocation would be the set-up's
  // peak.
  auto [setup, serr] = core::SetupGenesisBlock(*stateDb_, &args_.genesis, args_.writeHistory,
                                               /*unloaded=*/true);
  if (serr) return serr;
  preRoot_ = genesis.block->Root();
  if (stateHead_) return Error();
  return WriteStateHead(*stateDb_, {0, genesis.block->Hash()});
}

Error Replay::openChain(BlockPtr prev) {
  if (config_.EIP2027Block) {
    // Not a stop: the blocks before the first account with a storage size
    // replay fine, and the user may want exactly those.
    log::Warn(
        "Block witnesses carry no storage sizes (EIP-2027): re-execution from a witness fails "
        "once an account holds one",
        "eip2027Block", config_.EIP2027Block->String());
  }
  auto [bc, err] = core::NewBlockChain(*stateDb_, nullptr, config_, *engine_, core::vm::Config{});
  if (err) return Errorf("state file {}: {}", args_.statefile, err);
  blockChain_ = std::move(bc);
  chain_->SetFallbacks(sourceChain_.get(), blockChain_.get());
  if (blockNum_ == 1) return Error();
  // A state file holds no block past the genesis: the previous block comes
  // from the source.
  if (!prev) prev = blockChain_->GetBlockByNumber(blockNum_ - 1);
  if (!prev) return Errorf("block {} not found: the block source ends before it", blockNum_ - 1);
  chain_->Add(*prev);
  out_ << fmt::format("Block number: {}\n", blockNum_ - 1);
  out_ << fmt::format("Block root hash: {:x}\n", prev->Root()) << std::flush;
  preRoot_ = prev->Root();
  if (!args_.verifySnapshot) return Error();
  out_ << "Verifying snapshot..\n" << std::flush;
  // A state that does not hold what block N - 1 left would only give wrong
  // roots; checkRoots has printed what it found.
  if (stateless::checkRoots(*stateDb_, preRoot_, blockNum_ - 1, out_)) return Stop(Outcome::kAbandoned, "");
  out_ << "Verifying snapshot... OK\n" << std::flush;
  return Error();
}

void Replay::openTrieState() {
  batch_ = stateDb_->NewBatch();
  staged_ = std::make_unique<StagedDatabase>(*batch_);
  trieState_ = core::state::NewTrieDbState(preRoot_, *staged_, blockNum_ - 1);
  trieState_->SetResolveReads(false);
  trieState_->SetNoHistory(!args_.writeHistory);
  trieStateOpen_ = true;
}

Error Replay::openWitnessStore() {
  if (!witnessDb_) return Error();
  if (args_.useStatelessResolver) {
    witnessReader_ = std::make_unique<WitnessDBReader>(*witnessDb_);
    out_ << fmt::format("Will use the stateless resolver with DB: {}\n", args_.witnessDatabasePath);
    out_.flush();
    return Error();
  }
  const std::string statsPath = fmt::format("{}.stats.csv", args_.witnessDatabasePath);
  auto [file, ferr] = WitnessStatsFile::Open(statsPath);
  if (ferr) return ferr;
  witnessStats_ = std::move(file);
  auto [w, werr] = WitnessDBWriter::New(*witnessDb_, witnessStats_->Csv());
  if (werr) return werr;
  witnessWriter_ = std::move(w);
  out_ << fmt::format("witnesses will be stored to a db at path: {}\n\tstats: {}\n",
                      args_.witnessDatabasePath, statsPath);
  out_.flush();
  return Error();
}

}  // namespace state::cmd::state::stateless
