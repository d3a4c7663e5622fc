// The machinery behind DB::Batch: the batch that collects concurrent calls
// and runs them in one write transaction, and the error a batched function's
// exception becomes.
//
// A batch runs once, on a background thread, when it holds MaxBatchSize calls
// or when MaxBatchDelay has passed on the handle's BatchClock since its first
// call, whichever comes first. Calls arriving after it started go to a new
// batch. Each caller receives exactly one result.
#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "birch/errors.h"

namespace state::birch {

class DB;
class Tx;

// The signal to a caller that its function failed inside a batch and must be
// run again alone.
inline constexpr FixedError ErrTrySolo{
    "batch function returned an error and should be re-run solo"};

// An exception thrown by a batched function, as an error. Message(): the
// text of a thrown Error or of a std::exception other than the store's Panic;
// otherwise "panic: " followed by the value (a Panic's text, a thrown string
// or number; "unknown exception" for anything else).
class Panicked final : public common::errors::ErrorInfo {
 public:
  Panicked(std::string message, std::exception_ptr reason)
      : message_(std::move(message)), reason(std::move(reason)) {}
  std::string Message() const override { return message_; }

 private:
  std::string message_;

 public:
  // What the function threw.
  std::exception_ptr reason;
};

// Runs fn(tx); an exception becomes a Panicked error.
Error SafelyCall(const std::function<Error(Tx&)>& fn, Tx& tx);

namespace internal {

// The one-slot queue on which a batch caller waits for its result.
class BatchResult {
 public:
  // err, or a fatal stop (rethrown in the caller) when fatal is set.
  void Send(Error err, std::exception_ptr fatal = nullptr);
  // Blocks until Send; rethrows a fatal stop.
  Error Wait();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool ready_ = false;
  Error err_;
  std::exception_ptr fatal_;
};

class BatchRun : public std::enable_shared_from_this<BatchRun> {
 public:
  struct Call {
    std::function<Error(Tx&)> fn;
    std::shared_ptr<BatchResult> result;
  };

  explicit BatchRun(DB* db) : db_(db) {}

  // Starts the delay timer. REQUIRES: called once, under the handle's batch
  // lock, right after the batch became the collecting one.
  void StartTimer();
  // Runs the batch on a new background thread (unless it already ran).
  void TriggerInBackground();

  std::vector<Call> calls;  // appended under the handle's batch lock

 private:
  // Runs the batch once, whoever comes first.
  void Trigger();
  void Run();
  // Counts a background thread in the handle, so it is not destroyed under it.
  void Spawn(std::function<void()> fn);

  DB* db_;
  std::once_flag once_;
  std::mutex timer_mu_;
  std::condition_variable timer_cv_;
  bool timer_stopped_ = false;
};

}  // namespace internal
}  // namespace state::birch
