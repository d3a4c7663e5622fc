#include "cmd/state/chaindb/import_chain.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "cmd/state/chaindb/progress.h"
#include "cmd/state/stateless/block_provider.h"
#include "cmd/state/stateless/state_head.h"
#include "cmd/state/stateless/stateless.h"
#include "common/errors/quote.h"
#include "common/format.h"
#include "consensus/ethash/ethash.h"
#include "core/blockchain.h"
#include "core/rawdb/accessors_chain.h"
#include "ethdb/birch_database.h"
#include "metrics/thread.h"

namespace state::cmd::state::chaindb {

namespace {

using common::Hash;
using common::errors::Errorf;
using core::types::Block;
using BlockPtr = std::shared_ptr<Block>;

constexpr std::chrono::seconds kLockWait{1};

// Whether path names a file with something in it; a file of no bytes is a
// database that was never written (a run killed at once, or a touch).
bool HoldsSomething(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && (!S_ISREG(st.st_mode) || st.st_size > 0);
}

int64_t FileSize(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
}

// Waits for SIGINT or SIGTERM on its own thread and hands the first one to
// onSignal there. Ends when stopped or destroyed (the wait is woken with a
// value that is no signal).
class SignalWatch {
 public:
  // owned: the subscription of q ends with the watch.
  SignalWatch(std::shared_ptr<internal::debug::SignalQueue> q, bool owned,
              std::function<void(int)> onSignal)
      : owned_(owned), queue_(std::move(q)) {
    thread_ = metrics::StartJoinableThread([q = queue_, f = std::move(onSignal)] {
      const int sig = q->Wait();
      if (sig > 0) f(sig);
    });
  }
  ~SignalWatch() { Stop(); }
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;
  void Stop() {
    if (!thread_.joinable()) return;
    if (owned_) internal::debug::StopNotify(queue_);
    queue_->Offer(-1);
    thread_.join();
  }

 private:
  bool owned_;
  std::shared_ptr<internal::debug::SignalQueue> queue_;
  std::thread thread_;
};

class Importer {
 public:
  Importer(const ImportArgs& a, std::ostream& out)
      : args_(a), out_(out), clock_(a.clock ? *a.clock : common::mclock::System()) {}
  ~Importer() { Close(); }

  std::pair<ImportResult, Error> Run() {
    start_ = clock_.Now();
    // Subscribed from the start, so that a signal during the checks is
    // kept: it ends the run before the database is opened for writing.
    // From there on a thread waits for one and stops the insertion after
    // the block in hand.
    const bool owned = !args_.interrupt;
    std::shared_ptr<internal::debug::SignalQueue> q = owned ? internal::debug::NotifySignals() : args_.interrupt;
    struct unsubscribe {
      std::shared_ptr<internal::debug::SignalQueue> q;
      bool active;
      ~unsubscribe() {
        if (active) internal::debug::StopNotify(q);
      }
    } sub{q, owned};
    Error err = OpenSource();
    if (!err) err = CheckAgainstChain();
    if (err) return {{}, err};
    if (const int sig = q->Poll(); sig > 0) {
      out_ << "interrupted: nothing was written\n" << std::flush;
      return {{0, headBefore_, sig}, Error()};
    }
    signals_ = std::make_unique<SignalWatch>(q, owned, [this](int sig) {
      std::lock_guard<std::mutex> lock(stopMu_);
      signal_ = sig;
      // The blocks inserted so far wait in the manager's batch, which
      // Finish commits.
      if (bc_) bc_->Stop();
    });
    sub.active = false;  // the watch ends it
    if ((err = OpenChain())) return {{}, err};
    return Finish(InsertAll());
  }

 private:
  // The export file, with its first block read.
  Error OpenSource() {
    auto [uri, perr] = stateless::ParseURI(args_.blockSource);
    if (perr) return perr;
    if (uri.scheme != "exportfile") {
      return Errorf("import reads an export file, not {}: give --blockSource exportfile://PATH",
                    common::errors::Quote(args_.blockSource));
    }
    sourcePath_ = uri.path;
    auto [p, err] = stateless::BlockProviderForURI(args_.blockSource, stateless::BirchReadOnlyOpener(),
                                                   out_);
    if (err) return err;
    source_ = std::move(p);
    if (Error nerr = Next()) return nerr;
    if (!next_) return Errorf("export file {} holds no blocks", sourcePath_);
    auto [g, gerr] = args_.genesis->ToBlock(nullptr, false);
    if (gerr) return Errorf("genesis ({}): {}", args_.genesisName, gerr);
    genesisHash_ = g.block->Hash();
    return Error();
  }

  // The next block of the export file into next_ (null at its end).
  Error Next() {
    auto [b, err] = source_->NextBlock();
    if (err) return Errorf("export file {} is damaged: {}", sourcePath_, err);
    next_ = std::move(b);
    return Error();
  }

  // Whether the export file fits the chain it would join: the genesis in
  // use for a new database, or the chain the database holds. The blocks
  // the database holds already are read past here, each checked against
  // the one it holds. Only reads, so a refusal leaves the database as it
  // was.
  Error CheckAgainstChain() {
    uint64_t head = 0;
    std::unique_ptr<ethdb::Database> db;
    struct closer {
      std::unique_ptr<ethdb::Database>& d;
      ~closer() {
        if (d) d->Close();
      }
    } closeDb{db};
    if (HoldsSomething(args_.chaindata)) {
      auto [opened, err] = stateless::OpenChainDb(args_.chaindata, stateless::BirchReadOnlyOpener());
      if (err) return err;
      db = std::move(opened);
      if (auto sh = stateless::ReadStateHead(*db)) {
        return Errorf(
            "chain database {} is a state file of the stateless replay (the state after block "
            "{}), which holds no blocks above 0: give --chaindata the path of a new file",
            args_.chaindata, sh->number);
      }
      const Hash stored = core::rawdb::ReadCanonicalHash(*db, 0);
      if (stored == Hash()) {
        db->Close();  // no chain yet: as good as a new file
        db.reset();
      } else {
        if (stored != genesisHash_) {
          return Errorf("chain database {}: {}: give the --genesis it was made with", args_.chaindata,
                        core::GenesisMismatchError(stored, genesisHash_).Message());
        }
        auto n = core::rawdb::ReadHeaderNumber(*db, core::rawdb::ReadHeadBlockHash(*db));
        if (!n) return Errorf("chain database {} has a genesis but no head block", args_.chaindata);
        head = *n;
      }
    }
    headBefore_ = head;
    auto canonical = [&](uint64_t n) {
      return db ? core::rawdb::ReadCanonicalHash(*db, n) : n == 0 ? genesisHash_ : Hash();
    };
    if (const uint64_t first = next_->NumberU64(); first > head + 1) {
      return Errorf("the export file starts at block {}, but chain database {} ends at block {}: "
                    "the blocks in between are missing",
                    first, args_.chaindata, head);
    }
    while (next_ && next_->NumberU64() <= head) {
      const uint64_t n = next_->NumberU64();
      const Hash held = canonical(n);
      if (held != next_->Hash()) {
        if (n == 0) {
          return Errorf("the export file's block 0 is {}, but the genesis ({}) is {}: wrong or "
                        "missing --genesis?",
                        next_->Hash(), args_.genesisName, genesisHash_);
        }
        return Errorf("block {} of the export file is {}, but chain database {} holds {} there: "
                      "it holds another chain",
                      n, next_->Hash(), args_.chaindata, held);
      }
      if (Error err = Next()) return err;
    }
    if (next_ && next_->ParentHash() != canonical(head)) {
      if (head == 0) {
        return Errorf("block 1's parent is {}, but the genesis ({}) is {}: wrong or missing "
                      "--genesis?",
                      next_->ParentHash(), args_.genesisName, genesisHash_);
      }
      return Errorf("block {}'s parent is {}, but chain database {} holds {} at block {}: the "
                    "export file is of another chain",
                    next_->NumberU64(), next_->ParentHash(), args_.chaindata, canonical(head), head);
    }
    return Error();
  }

  // The database for writing, its genesis, the engine and the chain manager.
  Error OpenChain() {
    auto [db, err] = ethdb::NewBirchDatabase(args_.chaindata, kLockWait);
    if (err) {
      if (stateless::WhyNotOpened(args_.chaindata, err) == stateless::OpenFailure::kInUse) {
        return Errorf("chain database {} is in use by another process", args_.chaindata);
      }
      return Errorf("chain database {}: {}", args_.chaindata, err);
    }
    db_ = std::move(db);
    auto [setup, serr] = core::SetupGenesisBlock(*db_, args_.genesis, true);
    if (serr) return Errorf("chain database {}: {}", args_.chaindata, serr);
    config_ = setup.config;
    if (args_.verifySeals) {
      consensus::ethash::Config c;
      c.CachesInMem = 2;  // this epoch's and the next; none on disk
      c.PowMode = consensus::ethash::ModeNormal;
      engine_ = consensus::ethash::New(c, {}, false);
    } else {
      engine_ = consensus::ethash::NewFaker();
    }
    auto [bc, berr] = core::NewBlockChain(*db_, nullptr, *config_, *engine_, core::vm::Config{});
    if (berr) return Errorf("chain database {}: {}", args_.chaindata, berr);
    bc->EnableReceipts(true);
    std::lock_guard<std::mutex> lock(stopMu_);
    bc_ = std::move(bc);
    if (signal_ != 0) bc_->Stop();
    startHead_ = bc_->CurrentBlock()->NumberU64();
    gas_ = std::make_unique<GasLedger>(startHead_);
    // Another process may have written the file between the look and the lock.
    if (startHead_ != headBefore_) {
      return Errorf("chain database {} changed while the import started (its head is now block {}): "
                    "run it again",
                    args_.chaindata, startHead_);
    }
    return Error();
  }

  // The rest of the export file, in segments.
  Error InsertAll() {
    progress_ = std::make_unique<ProgressLine>(
        clock_, args_.progressEvery, out_, outMu_, *gas_,
        [bc = bc_.get()] { return bc->CurrentBlock()->NumberU64(); });
    auto prev = bc_->CurrentBlock();
    uint64_t prevNumber = prev->NumberU64();
    Hash prevHash = prev->Hash();
    core::types::Blocks segment;
    uint64_t bytes = 0;
    while (next_ && signal_ == 0) {
      if (next_->NumberU64() != prevNumber + 1 || next_->ParentHash() != prevHash) {
        if (Error err = InsertSegment(segment)) return err;
        return Errorf("the export file is not one chain: block {} ({}) comes after block {} ({})",
                      next_->NumberU64(), next_->Hash(), prevNumber, prevHash);
      }
      prevNumber = next_->NumberU64();
      prevHash = next_->Hash();
      bytes += static_cast<uint64_t>(next_->Size().value);
      segment.push_back(std::move(next_));
      Error readErr = Next();
      if (readErr || !next_ || segment.size() >= args_.segmentBlocks || bytes >= args_.segmentBytes) {
        if (Error err = InsertSegment(segment)) return err;
        segment.clear();
        bytes = 0;
      }
      if (readErr) return readErr;
    }
    return Error();
  }

  Error InsertSegment(const core::types::Blocks& segment) {
    if (segment.empty()) return Error();
    gas_->Add(segment);
    auto [index, err] = bc_->InsertChain(common::Background(), segment);
    if (signal_ != 0) return Error();
    if (!err) {
      if (args_.afterSegment) args_.afterSegment(bc_->CurrentBlock()->NumberU64());
      return Error();
    }
    const BlockPtr& failed = segment[index];
    // The manager rolled its batch back to its last commit; the blocks
    // between that and the failed one were good, so they go in again.
    const uint64_t head = bc_->CurrentBlock()->NumberU64();
    core::types::Blocks good;
    for (const BlockPtr& b : segment) {
      if (b->NumberU64() > head && b->NumberU64() < failed->NumberU64()) good.push_back(b);
    }
    if (!good.empty()) {
      if (Error rerr = bc_->InsertChain(common::Background(), good).second) {
        return Errorf("block {} ({}) failed: {}; the blocks before it failed again: {}",
                      failed->NumberU64(), failed->Hash(), err, rerr);
      }
    }
    return Errorf("block {} ({}) failed: {}", failed->NumberU64(), failed->Hash(), err);
  }

  // Commits what an interrupted insertion left, prints the summary, and
  // closes everything; err (the run's failure) gets the head appended.
  std::pair<ImportResult, Error> Finish(Error err) {
    if (progress_) progress_->Stop();
    if (signals_) signals_->Stop();
    ImportResult r;
    r.signal = signal_;
    if (signal_ != 0) {
      if (auto [written, cerr] = bc_->ChainDb().Commit(); cerr && !err) {
        err = Errorf("commit of the blocks before the interrupt: {}", cerr);
      }
    }
    const auto head = bc_->CurrentBlock();
    r.head = head->NumberU64();
    r.imported = r.head > startHead_ ? r.head - startHead_ : 0;
    const uint64_t gas = gas_->UpTo(r.head);
    Close();
    const common::mclock::Duration took = clock_.Now().Sub(start_);
    const Rates rates = RatesOf(r.imported, gas, took);
    {
      std::lock_guard<std::mutex> lock(outMu_);
      if (signal_ != 0) out_ << "interrupted: the blocks imported so far are committed\n";
      out_ << fmt::format(
                  "Imported {} blocks in {}: {:.1f} blocks/s, {:.2f} Mgas/s; chain database {} "
                  "holds blocks 0 to {}, {}\n",
                  r.imported, common::PrettyDuration(took).String(),
                  rates.blocksPerSecond, rates.mgasPerSecond, args_.chaindata, r.head,
                  common::StorageSize(static_cast<double>(FileSize(args_.chaindata))).String())
           << std::flush;
    }
    if (err) err = Errorf("{}; chain database {} holds blocks 0 to {}", err, args_.chaindata, r.head);
    return {r, err};
  }

  // The manager first (its engine's checks read it), then the engine, the
  // database and the source.
  void Close() {
    if (progress_) progress_->Stop();
    if (signals_) signals_->Stop();
    if (bc_) {
      bc_->Stop();
      engine_->WaitVerifications();
      bc_.reset();
    }
    if (engine_) {
      engine_->Close();
      engine_.reset();
    }
    if (db_) {
      db_->Close();
      db_.reset();
    }
    if (source_) {
      source_->Close();
      source_.reset();
    }
  }

  const ImportArgs& args_;
  std::ostream& out_;
  std::mutex outMu_;
  const common::mclock::Clock& clock_;
  common::mclock::AbsTime start_;

  std::string sourcePath_;
  std::unique_ptr<stateless::BlockProvider> source_;
  BlockPtr next_;
  Hash genesisHash_;
  uint64_t headBefore_ = 0;  // the head of the database before the run

  std::unique_ptr<ethdb::BirchDatabase> db_;
  std::shared_ptr<params::ChainConfig> config_;
  std::unique_ptr<consensus::ethash::Ethash> engine_;
  std::unique_ptr<core::BlockChain> bc_;
  uint64_t startHead_ = 0;
  std::unique_ptr<GasLedger> gas_;
  std::unique_ptr<ProgressLine> progress_;
  // The watch's thread stops the manager; bc_ is set under the same lock.
  std::mutex stopMu_;
  std::unique_ptr<SignalWatch> signals_;
  std::atomic<int> signal_{0};
};

}  // namespace

std::pair<ImportResult, Error> Import(const ImportArgs& args, std::ostream& out) {
  Importer im(args, out);
  return im.Run();
}

}  // namespace state::cmd::state::chaindb
