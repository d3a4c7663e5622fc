// The run of a replay from its set-up to its clean-up, and the one place its
// errors become lines and a status. The set-up is in replay_setup.cpp, a
// block's cycle in replay_block.cpp.
#include "cmd/state/stateless/stateless.h"

#include <fmt/format.h>

#include <thread>

#include "birch/db.h"
#include "cmd/state/stateless/fatal_stop.h"
#include "cmd/state/stateless/replay.h"
#include "common/format.h"
#include "ethdb/birch_database.h"

namespace state::cmd::state::stateless {

CreateDbFunc BirchOpener() {
  return [](const std::string& path) -> std::pair<std::unique_ptr<ethdb::Database>, Error> {
    auto [db, err] = ethdb::NewBirchDatabase(path);
    // A structured binding is not moved from by itself, so the move is spelled out to hand over
    // the unique_ptr as its base type.
    return {std::move(db), err};
  };
}

uint32_t DefaultReplayThreads() {
  const unsigned cores = std::thread::hardware_concurrency();
  // hardware_concurrency may return 0 when the count is unknown, and 0 - 1 would wrap round to a
  // huge unsigned number. So 0, 1 and 2 give 1, and 8 gives 7.
  return cores > 2 ? cores - 1 : 1;
}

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

// Dereferences genesis.Config, so the caller must have checked it for null. The two clocks are
// chosen separately: a test can step the commits while the reported rate stays on the system's
// clock.
Replay::Replay(const common::Context& ctx, const StatelessArgs& args, std::ostream& out,
               const StatelessHooks& hooks)
    : ctx_(ctx),
      args_(args),
      outBuf_(out),
      out_(&outBuf_),
      hooks_(hooks),
      config_(*args.genesis.Config),
      commitClock_(args.commitClock != nullptr ? *args.commitClock : common::mclock::System()),
      clock_(args.clock != nullptr ? *args.clock : common::mclock::System()) {}

// Sorts an error into what the run does next. None means carry on; a ReplayStop brings its own
// lines and outcome; anything else is thrown as FatalStop, which Stateless catches.
Outcome Replay::outcome(const Error& err) {
  if (!err) return Outcome::kNext;
  const auto* stop = dynamic_cast<const ReplayStop*>(err.Info());
  if (stop == nullptr) throw FatalStop{fmt::format("{}", err)};
  if (!stop->lines().empty()) out_ << stop->lines() << std::flush;
  return stop->outcome();
}

int Replay::Run() {
  Outcome o = outcome(setUp());
  while (o == Outcome::kNext) o = block();
  // Read before the final writes, so the summary's time leaves out the last commit and the
  // flushes.
  const common::mclock::AbsTime replayEnd = clock_.Now();
  // Written before the final lines, so that their resume block is the one
  // the state file holds even when the commit fails.
  const bool written = finishWrites();
  // An abandoned run has had its writes finished above but prints no final lines.
  if (o == Outcome::kAbandoned) return 1;
  finalLines(replayEnd);
  return o == Outcome::kFailed || !written ? 1 : 0;
}

void Replay::finalLines(common::mclock::AbsTime replayEnd) {
  out_ << fmt::format("Processed {} blocks\n", processed_);
  // Counts from the last successful commit, not from the last block processed: with 29 blocks
  // processed and the last commit at 27, it names 28.
  out_ << fmt::format("Next time specify -block {}\n", held_ + 1);
  // Measured on the system's clock even when the arguments supply another; the summary below uses
  // the supplied one.
  out_ << fmt::format("Stateless client analysis took {}\n",
                      common::DurationText(common::mclock::Now().Sub(start_).count()))
       << std::flush;
  if (args_.report) {
    summary_.Write(out_, replayEnd.Sub(replayStart_),
                   {args_.statsfile, std::string(kTimingsFile), args_.statefile});
    out_.flush();
  }
}

Error Replay::commitBatch(bool final) {
  Error err;
  // Skipped when no block was completed or the file already holds this one. The commit below is
  // made either way.
  if (lastBlock_ && lastBlock_->NumberU64() != held_) {
    err = WriteStateHead(*batch_, {lastBlock_->NumberU64(), lastBlock_->Hash()});
  }
  // The hook's error takes the place of the commit, so the batch is not written.
  if (!err && hooks_.beforeCommit) err = hooks_.beforeCommit(final);
  if (!err) err = batch_->Commit().second;
  // Leaving here keeps held_ and lastCommit_ at the previous commit, so the closing lines still
  // name the block that is in the file.
  if (err) return err;
  if (lastBlock_) held_ = lastBlock_->NumberU64();
  lastCommit_ = commitClock_.Now();
  return Error();
}

bool Replay::finishWrites() {
  // The batch, the statistics and the timings are used below without a null check, so set-up must
  // have made them before it sets trieStateOpen_.
  if (!trieStateOpen_) return true;
  // Run and CleanUp both call this. The second call returns the first result instead of committing
  // and reporting again.
  if (finished_) return *finished_;
  // Each failure is printed and the rest still written.
  bool ok = true;
  // outcome is called here to print the failure; the value it returns is dropped and ok carries
  // the result.
  auto failed = [&](const Error& err) {
    outcome(err);
    ok = false;
  };
  if (witnessStats_) {
    if (Error err = witnessStats_->Csv().Flush()) {
      failed(Failed("Failed to write {}.stats.csv: {}\n", args_.witnessDatabasePath, err));
    }
  }
  if (Error err = commitBatch(true)) failed(Failed("Failed to commit batch: {}\n", err));
  if (Error err = stats_->Close()) failed(Failed("Failed to write {}: {}\n", args_.statsfile, err));
  if (Error err = timings_->Flush()) failed(Failed("Failed to write {}: {}\n", kTimingsFile, err));
  out_.flush();
  finished_ = ok;
  return ok;
}

// Users go before what they use: the batch and the chain managers are let go before their database
// or provider is closed. The null checks matter because a fatal error during set-up arrives here
// with some members never made.
void Replay::CleanUp() {
  worker_.reset();
  executedAhead_.reset();
  // After a fatal error this is the first call, and so the commit that keeps the completed blocks.
  // It has to come before batch_ is reset.
  finishWrites();
  witnessWriter_.reset();
  witnessStats_.reset();
  witnessReader_.reset();
  if (witnessDb_) witnessDb_->Close();
  // A start refused before the state was opened prints no such line.
  if (trieStateOpen_) out_ << fmt::format("stoppped at block number: {}\n", held_ + 1) << std::flush;
  trieState_.reset();
  staged_.reset();
  batch_.reset();
  chain_.reset();
  if (blockChain_) blockChain_->Stop();
  blockChain_.reset();
  if (stateDb_) stateDb_->Close();
  if (sourceChain_) sourceChain_->Stop();
  sourceChain_.reset();
  if (provider_) (void)provider_->Close();
  // Reached with the file still open when finishWrites returned early; a failure in the normal
  // case was already reported there.
  if (stats_) (void)stats_->Close();
  timings_.reset();
  if (signals_) internal::debug::StopNotify(signals_);
}

StatelessResult Stateless(const common::Context& ctx, const StatelessArgs& args, std::ostream& out,
                          const StatelessHooks& hooks) {
  // Checked before the constructor dereferences it. The true marks the error as the user's.
  if (!args.genesis.Config) return {1, fmt::format("{}", Error(core::errGenesisNoConfig)), true};
  // Declared outside the try block so that the handler can still clean it up.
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
