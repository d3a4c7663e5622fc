// The signal dispatcher and its one-slot queues.
#include "internal/debug/signals.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <vector>

#include "metrics/thread.h"

namespace state::internal::debug {

namespace {
// The subscription list; mu guards queues, while each queue has a lock of its own for its slot.
struct Subscribers {
  std::mutex mu;
  std::vector<std::shared_ptr<SignalQueue>> queues;
};

Subscribers& Subs() {
  // Never destroyed: the dispatcher reads it until the process ends.
  static auto* s = new Subscribers();
  return *s;
}

sigset_t TerminationSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

// Runs for the life of the process on its own thread.
void Dispatch() {
  const sigset_t set = TerminationSignals();
  for (;;) {
    int sig = 0;
    if (sigwait(&set, &sig) != 0) continue;
    // The list is copied so that the offers are made without holding the list's lock. A queue
    // unsubscribed in the meantime may still get this signal; the shared pointer keeps it alive.
    std::vector<std::shared_ptr<SignalQueue>> queues;
    {
      std::lock_guard<std::mutex> lock(Subs().mu);
      queues = Subs().queues;
    }
    for (auto& q : queues) q->Offer(sig);
  }
}
}  // namespace

int SignalQueue::Wait() {
  std::unique_lock<std::mutex> lock(mu_);
  // The condition covers both spurious wake-ups and a signal queued before Wait was called.
  cv_.wait(lock, [this] { return slot_ != 0; });
  int sig = slot_;
  slot_ = 0;
  return sig;
}

int SignalQueue::Poll() {
  std::lock_guard<std::mutex> lock(mu_);
  int sig = slot_;
  slot_ = 0;
  return sig;
}

void SignalQueue::Offer(int sig) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // With SIGINT still waiting, a SIGTERM is dropped here.
    if (slot_ != 0) return;
    slot_ = sig;
  }
  cv_.notify_all();
}

std::shared_ptr<SignalQueue> NotifySignals() {
  const sigset_t set = TerminationSignals();
  // Must come before the thread start: the new thread inherits the mask, and sigwait needs its
  // signals blocked.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // A static initialiser runs once even when several threads subscribe together, so there is one
  // dispatcher.
  static const bool started = [] {
    metrics::StartThread(Dispatch);
    return true;
  }();
  (void)started;
  auto q = std::make_shared<SignalQueue>();
  std::lock_guard<std::mutex> lock(Subs().mu);
  Subs().queues.push_back(q);
  return q;
}

void StopNotify(const std::shared_ptr<SignalQueue>& q) {
  std::lock_guard<std::mutex> lock(Subs().mu);
  auto& v = Subs().queues;
  v.erase(std::remove(v.begin(), v.end(), q), v.end());
}

}  // namespace state::internal::debug
