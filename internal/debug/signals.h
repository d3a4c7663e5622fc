// Delivery of the interrupt and terminate signals (SIGINT, SIGTERM) to
// whoever subscribed to them.
//
// One dispatcher thread takes the two signals with sigwait and offers each to
// every subscribed one-slot queue. A queue keeps the first signal it is
// offered until it is taken; signals offered to a full queue are dropped.
// While anything has subscribed, the two signals never end the process by
// themselves: the main thread blocks them when it subscribes, and every
// thread the project starts (metrics/thread.h) blocks them too.
//
// Thread-safety: every operation may be called from any thread.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

namespace state::internal::debug {

class SignalQueue {
 public:
  // Blocks until a signal is queued, then takes it.
  int Wait();
  // The queued signal, taken, or 0 when none is queued.
  int Poll();
  // Queues sig unless a signal is already queued.
  void Offer(int sig);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int slot_ = 0;
};

// Blocks SIGINT and SIGTERM in the calling thread (the main thread: every
// thread it starts afterwards inherits the mask), starts the dispatcher on
// first use, and subscribes a new queue.
std::shared_ptr<SignalQueue> NotifySignals();

// Ends q's subscription; signals that arrive later are not offered to it.
void StopNotify(const std::shared_ptr<SignalQueue>& q);

}  // namespace state::internal::debug
