// The progress record's put and get, the local transaction, the progress step.
#include "cmd/state/reports/progress.h"

#include <algorithm>

#include "birch/bucket.h"
#include "birch/tx.h"
#include "common/debug/mem_stats.h"
#include "common/errors/panic.h"
#include "common/errors/quote.h"
#include "common/format.h"

namespace state::cmd::state::reports {

namespace {

ByteView View(std::string_view s) { return ByteView(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }

// Whether i is a multiple of n, next being the next multiple at or above the
// count before: counts mostly rise by one, and then no division is needed.
bool Multiple(uint64_t i, uint64_t n, uint64_t& next) {
  // Recomputed when i has passed next or lies a whole interval or more below it, as when a new
  // pass starts. With n 100000 and next 400000, i = 1 gives 100000; i = 250000 then gives 300000,
  // which is not reached yet. The first test also keeps next - i from wrapping.
  if (i > next || next - i >= n) next = (i + n - 1) / n * n;
  if (i != next) return false;
  next += n;
  return true;
}

}  // namespace

void Stop(std::string text) { throw FatalStop{std::move(text)}; }

void PutRecord(std::string_view key, birch::Tx& tx, ByteView stored) {
  // Does not create the bucket: GetRecord must have done so in this transaction or a committed
  // one.
  birch::Bucket* b = tx.Bucket(View(kProgressBucket));
  if (b == nullptr) Stopf("progress store: bucket {} not found", kProgressBucket);
  if (Error err = b->Put(View(key), stored)) Stopf("progress store: put {}: {}", key, err);
}

std::optional<ByteView> GetRecord(std::string_view key, birch::Tx& tx) {
  auto [b, err] = tx.CreateBucketIfNotExists(View(kProgressBucket), false);
  if (err) Stopf("progress store: create bucket {}: {}", kProgressBucket, err);
  return b->Get(View(key)).first;
}

void StopUndecodable(std::string_view key, birch::Tx& tx, const Error& err) {
  Stopf("progress record {} in {} does not decode: {}; remove that file to start the report afresh",
        common::errors::Quote(key), tx.DB()->Path(), err);
}

LocalTx::LocalTx(birch::DB& db, std::initializer_list<std::string_view> buckets) : db_(&db) {
  for (std::string_view b : buckets) names_.emplace_back(b);
  auto [tx, err] = db_->Begin(true);
  if (err) Stopf("progress store: begin: {}", err);
  tx_ = std::move(tx);
  OpenBuckets(true);
}

// Buckets are created only on the first transaction. After a commit they must exist, so a missing
// one is a stop. The order of names_ fixes the index that Bucket(i) takes.
void LocalTx::OpenBuckets(bool create) {
  buckets_.clear();
  for (const std::string& name : names_) {
    birch::Bucket* b = nullptr;
    if (create) {
      auto [made, err] = tx_->CreateBucketIfNotExists(View(name), false);
      if (err) Stopf("progress store: create bucket {}: {}", name, err);
      b = made;
    } else {
      b = tx_->Bucket(View(name));
      if (b == nullptr) Stopf("progress store: bucket {} not found", name);
    }
    buckets_.push_back(b);
  }
}

void LocalTx::Commit() {
  // The pointers belong to the transaction about to end.
  buckets_.clear();
  Error err = tx_->Commit();
  // Dropped before the error is looked at: if Stopf throws, the rollback run while it unwinds
  // finds no transaction and returns.
  tx_.reset();
  if (err) Stopf("progress store: commit: {}", err);
  auto [tx, berr] = db_->Begin(true);
  if (berr) Stopf("progress store: begin: {}", berr);
  tx_ = std::move(tx);
  OpenBuckets(false);
}

void LocalTx::Rollback() {
  // Empty after an earlier rollback, or when Commit failed to commit or to begin anew.
  if (!tx_) return;
  buckets_.clear();
  Error err = tx_->Rollback();
  tx_.reset();
  // Also called while a stop unwinds, so it cannot throw.
  if (err) common::errors::Fatalf("progress store: rollback: {}", err);
}

std::string Progress::Elapsed() const {
  return common::DurationText(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start_).count());
}

bool Progress::FullStep(uint64_t i) {
  const Intervals& every = opts_.every;
  // Each interval is tested on its own, since Multiple also moves its next value on. By default
  // item 10000000 reaches all three: it prints both lines, commits, and then asks for a new read
  // transaction.
  const bool commit = Multiple(i, every.commit, nextCommit_);
  if (commit) Out() << fmt::format("Processed {}K, {}\n", i / 1000, Elapsed()) << std::flush;
  if (Multiple(i, every.memStats, nextMemStats_)) PrintMemStats();
  if (commit) Commit();
  const bool reopen = Multiple(i, every.reopen, nextReopen_);
  last_ = i;
  // Lets Step return early until the nearest interval: after item 100000 with the defaults, items
  // 100001 to 199999 never get here.
  nextAny_ = std::min({nextCommit_, nextMemStats_, nextReopen_});
  // Comes last because it may throw; the counters and the commit are done by then.
  if (opts_.afterStep) opts_.afterStep(i, commit);
  return reopen;
}

void Progress::PrintMemStats() {
  Out() << common::debug::MemStatsLine(common::debug::ReadMemStats(), true) << std::flush;
}

}  // namespace state::cmd::state::reports
