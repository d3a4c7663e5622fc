// Batching concurrent write functions into one transaction; see batch.h.
#include "birch/batch.h"

#include <utility>

#include "birch/db.h"
#include "common/errors/panic.h"
#include "metrics/thread.h"

namespace state::birch {

// Runs functions from many callers inside shared write transactions. DB::Batch appends each call
// to the collecting batch and blocks on that call's own result. A background thread, started by
// size or by delay, detaches the batch and runs its calls in order inside one Update. A call that
// fails is taken out and told to run alone, and the remaining calls are tried again from the
// start, so a function can run more than once. The handle's batch lock guards the collecting
// batch, and a separate count tracks the background threads.
Error SafelyCall(const std::function<Error(Tx&)>& fn, Tx& tx) {
  auto as_error = [](std::string text) {
    return Error::Make<Panicked>(std::move(text), std::current_exception());
  };
  try {
    return fn(tx);
  } catch (const common::errors::Panic& p) {
    return as_error(std::string("panic: ") + p.what());
  } catch (const Error& e) {
    return as_error(e.Message());
  } catch (const std::exception& e) {
    return as_error(e.what());
  } catch (const std::string& s) {
    return as_error("panic: " + s);
  } catch (const char* s) {
    return as_error(std::string("panic: ") + s);
  } catch (long long v) {
    return as_error("panic: " + std::to_string(v));
  } catch (int v) {
    return as_error("panic: " + std::to_string(v));
  } catch (...) {
    return as_error("panic: unknown exception");
  }
}

namespace internal {

// Setting ready_ under the lock lets Wait return at once even when the result arrives before the
// caller starts waiting.
void BatchResult::Send(Error err, std::exception_ptr fatal) {
  std::lock_guard l(mu_);
  err_ = std::move(err);
  fatal_ = std::move(fatal);
  ready_ = true;
  cv_.notify_all();
}

Error BatchResult::Wait() {
  std::unique_lock l(mu_);
  cv_.wait(l, [&] { return ready_; });
  if (fatal_) std::rethrow_exception(fatal_);
  return err_;
}

void BatchRun::Spawn(std::function<void()> fn) {
  {
    // The count goes up before the thread exists, so there is no moment when a started thread is
    // uncounted.
    common::sync::MutexLock l(db_->background_mu_);
    db_->background_++;
  }
  DB* db = db_;
  metrics::StartThread([db, fn = std::move(fn)] {
    fn();
    // The last touch of the handle: its destructor may run right after.
    common::sync::MutexLock l(db->background_mu_);
    db->background_--;
    db->background_cv_.NotifyAll();
  });
}

void BatchRun::StartTimer() {
  auto self = shared_from_this();
  const common::mclock::Clock* clock = db_->BatchClock;
  auto delay = db_->MaxBatchDelay;
  Spawn([self, clock, delay] {
    if (clock == &common::mclock::System()) {
      // The real clock: a batch that ran early stops its timer at once.
      std::unique_lock l(self->timer_mu_);
      // True means the batch already ran, so there is nothing to trigger. The lock ends with this
      // block because Run takes timer_mu_ again on this same thread.
      if (self->timer_cv_.wait_for(l, delay, [&] { return self->timer_stopped_; })) return;
    } else {
      clock->Sleep(delay);
    }
    self->Trigger();
  });
}

void BatchRun::TriggerInBackground() {
  auto self = shared_from_this();
  Spawn([self] { self->Trigger(); });
}

void BatchRun::Trigger() {
  // The size trigger and the timer can both get here; the later one finds the work done and does
  // nothing.
  std::call_once(once_, [this] { Run(); });
}

void BatchRun::Run() {
  {
    common::sync::MutexLock l(db_->batch_mu_);
    {
      std::lock_guard t(timer_mu_);
      timer_stopped_ = true;
      timer_cv_.notify_all();
    }
    // Calls from now on start a new batch.
    if (db_->batch_.get() == this) db_->batch_.reset();
  }
  while (!calls.empty()) {
    ptrdiff_t failed = -1;
    Error err;
    std::exception_ptr fatal;
    try {
      err = db_->Update([&](Tx& tx) -> Error {
        for (size_t i = 0; i < calls.size(); ++i) {
          if (Error e = SafelyCall(calls[i].fn, tx)) {
            failed = static_cast<ptrdiff_t>(i);
            return e;
          }
        }
        return {};
      });
    } catch (...) {
      // A fatal stop of the commit itself (strict mode): every caller sees it.
      fatal = std::current_exception();
    }
    // With calls A, B, C and B failing, C moves into B's slot, B's caller gets ErrTrySolo, and A
    // and C go through a fresh Update.
    if (failed >= 0 && !fatal) {
      Call c = std::move(calls[static_cast<size_t>(failed)]);
      calls[static_cast<size_t>(failed)] = std::move(calls.back());
      calls.pop_back();
      c.result->Send(ErrTrySolo);
      continue;
    }
    for (Call& c : calls) c.result->Send(err, fatal);
    break;
  }
}

}  // namespace internal

Error DB::Batch(const std::function<Error(Tx&)>& fn) {
  auto result = std::make_shared<internal::BatchResult>();
  {
    common::sync::MutexLock l(batch_mu_);
    // The clamp keeps a negative limit from turning into a huge size_t. At zero or below, each
    // call gets a batch of its own and triggers it at once.
    if (!batch_ || batch_->calls.size() >= static_cast<size_t>(std::max(MaxBatchSize, 0))) {
      batch_ = std::make_shared<internal::BatchRun>(this);
      batch_->StartTimer();
    }
    batch_->calls.push_back({fn, result});
    if (batch_->calls.size() >= static_cast<size_t>(std::max(MaxBatchSize, 0))) {
      batch_->TriggerInBackground();
    }
  }
  // Waiting happens after batch_mu_ is released, since Run needs that lock to detach the batch.
  Error err = result->Wait();
  // The solo run bypasses SafelyCall, so an exception from fn reaches the caller as thrown.
  if (err == ErrTrySolo) return Update(fn);
  return err;
}

}  // namespace state::birch
