// What every reporter keeps on its progress store, and how it moves on.
//
// A reporter works inside one writable transaction of the progress store (a
// birch file per day): its progress record under its key in
// "reports_progress" and its own buckets. Every `every.commit` items of a
// pass the record is put and the transaction committed together with the
// buckets, so a run that stops resumes from there; work after the last
// commit is rolled back when the reporter ends.
//
// Fatal errors (local store failures, a remote transaction that fails, a
// stored record that does not decode) are thrown as FatalStop: the reporter's
// rollback runs while it unwinds, and the command ends the process with the
// text. Nothing is committed on the way out.
//
// Thread-compatible: a reporter runs on one thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <fmt/format.h>
#include <functional>
#include <initializer_list>
#include <iostream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "birch/db.h"
#include "cmd/state/reports/record.h"

namespace state::cmd::state::reports {

inline constexpr std::string_view kProgressBucket = "reports_progress";

struct FatalStop {
  std::string text;
};

[[noreturn]] void Stop(std::string text);
template <class... A>
[[noreturn]] void Stopf(fmt::format_string<const A&...> f, const A&... args) {
  Stop(fmt::format(f, args...));
}

// The progress step's intervals, in items of a pass.
struct Intervals {
  // A "Processed" line and a commit.
  uint64_t commit = 100000;
  // The memory statistics line.
  uint64_t memStats = 1000000;
  // The read transaction is given up and the pass resumes in a new one.
  // REQUIRES: at least 2, so that each transaction gets past its first key
  // (the saved key, which is visited again).
  uint64_t reopen = 10000000;
};

struct Options {
  // Progress and results; the command's stream.
  std::ostream* out = &std::cout;
  Intervals every;
  // Called at the end of each progress step that reached an interval, with
  // the item count and whether the step committed; tests end a run here by
  // throwing.
  std::function<void(uint64_t items, bool committed)> afterStep;
};

// Puts the stored form of the record under key in "reports_progress" of tx;
// a failed put is a FatalStop.
void PutRecord(std::string_view key, birch::Tx& tx, ByteView stored);
// Creates "reports_progress" in tx when absent (a failure is a FatalStop)
// and returns the value under key, valid while tx is open.
std::optional<ByteView> GetRecord(std::string_view key, birch::Tx& tx);
// "progress record <key> in <path> does not decode: ..." with the way out.
[[noreturn]] void StopUndecodable(std::string_view key, birch::Tx& tx, const Error& err);

template <class R>
void commit(std::string_view key, birch::Tx& tx, const R& record) {
  Bytes stored;
  EncodeRecord(record, stored);
  PutRecord(key, tx, stored);
}

// A stored record that does not decode is a FatalStop naming key; the
// record is then unchanged. No stored record: unchanged too.
template <class R>
void restore(std::string_view key, birch::Tx& tx, R& record) {
  std::optional<ByteView> stored = GetRecord(key, tx);
  if (!stored) return;
  if (Error err = DecodeRecord(*stored, record)) StopUndecodable(key, tx, err);
}

// The reporter's writable transaction with its buckets, which are re-opened
// on the new transaction after each commit.
class LocalTx {
 public:
  // Begins the transaction and creates the buckets when absent.
  LocalTx(birch::DB& db, std::initializer_list<std::string_view> buckets);
  // A transaction still open is rolled back.
  ~LocalTx() = default;
  LocalTx(const LocalTx&) = delete;
  LocalTx& operator=(const LocalTx&) = delete;

  // REQUIRES: not rolled back.
  birch::Tx& Tx() { return *tx_; }
  // The i-th bucket given at construction, on the current transaction.
  birch::Bucket& Bucket(size_t i) { return *buckets_[i]; }
  // Commits, begins a new transaction and re-opens the buckets.
  void Commit();
  // Ends the transaction; later calls do nothing.
  void Rollback();

 private:
  void OpenBuckets(bool create);

  birch::DB* db_;
  std::vector<std::string> names_;
  std::unique_ptr<birch::Tx> tx_;
  std::vector<birch::Bucket*> buckets_;
};

// The local side of a reporter: its transaction, its bound commit and
// rollback, and the progress step.
class Progress {
 public:
  Progress(birch::DB& db, std::initializer_list<std::string_view> buckets, Options opts)
      : local_(db, buckets), opts_(std::move(opts)) {}

  LocalTx& Local() { return local_; }
  std::ostream& Out() { return *opts_.out; }
  // The record's put and the commit of the local transaction, together.
  void Bind(std::function<void()> commit) { commit_ = std::move(commit); }
  void Commit() { commit_(); }
  void Rollback() { local_.Rollback(); }

  // Notes the start of a run.
  void Start() { start_ = std::chrono::steady_clock::now(); }
  // The duration text of the time since Start.
  std::string Elapsed() const;
  // The progress step after item i of a pass: true when the pass should
  // give up its read transaction.
  bool Step(uint64_t i) {
    // Most steps do nothing: the count rose by one and reached no interval.
    if (i == last_ + 1 && i < nextAny_) {
      last_ = i;
      return false;
    }
    return FullStep(i);
  }
  // The memory statistics line on Out.
  void PrintMemStats();

 private:
  LocalTx local_;
  Options opts_;
  std::function<void()> commit_;
  // The next multiples of the intervals, so that a step divides only when
  // its count leaves them behind (a new pass).
  uint64_t nextCommit_ = 0, nextMemStats_ = 0, nextReopen_ = 0;
  uint64_t nextAny_ = 0, last_ = 0;
  bool FullStep(uint64_t i);
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// Runs rollback on every way out of a reporter's run.
class RollbackOnExit {
 public:
  explicit RollbackOnExit(Progress& p) : p_(&p) {}
  ~RollbackOnExit() { p_->Rollback(); }
  RollbackOnExit(const RollbackOnExit&) = delete;
  RollbackOnExit& operator=(const RollbackOnExit&) = delete;

 private:
  Progress* p_;
};

}  // namespace state::cmd::state::reports
