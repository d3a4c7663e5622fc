/*
 * Runs the owner's jobs one at a time on a second thread. The handshake is busy_ under mu_: Start
 * sets it, loop clears it once the job has returned or thrown, and Wait and the destructor sleep
 * until it is false.
 */
#include "cmd/state/stateless/replay_worker.h"

#include <utility>

#include "metrics/thread.h"

namespace state::cmd::state::stateless {

// thread_ is the last member declared, so the mutex, condition and flags exist before loop touches
// them.
ReplayWorker::ReplayWorker() : thread_(metrics::StartJoinableThread([this] { loop(); })) {}

ReplayWorker::~ReplayWorker() {
  {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [this] { return !busy_; });
    stop_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void ReplayWorker::Start(std::function<void()> job) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    job_ = std::move(job);
    busy_ = true;
  }
  cv_.notify_all();
}

void ReplayWorker::Wait() {
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait(lock, [this] { return !busy_; });
  // The exchange empties thrown_, so a failure is thrown once and the next Wait returns normally.
  if (thrown_) std::rethrow_exception(std::exchange(thrown_, nullptr));
}

void ReplayWorker::loop() {
  std::unique_lock<std::mutex> lock(mu_);
  while (true) {
    cv_.wait(lock, [this] { return busy_ || stop_; });
    if (busy_) {
      std::function<void()> job = std::move(job_);
      lock.unlock();
      std::exception_ptr thrown;
      try {
        job();
      } catch (...) {
        thrown = std::current_exception();
      }
      lock.lock();
      thrown_ = thrown;
      busy_ = false;
      cv_.notify_all();
      continue;
    }
    if (stop_) return;
  }
}

}  // namespace state::cmd::state::stateless
