#include "cmd/state/commands/root_context.h"

#include <chrono>

#include "internal/debug/signals.h"
#include "log/logger.h"

namespace state::cmd::state::commands {

RootContext::RootContext() {
  std::tie(ctx_, cancel_) = common::WithCancel(common::Background());
  // Subscribing on the calling thread blocks the two signals there, so they
  // can only reach the dispatcher from now on.
  std::shared_ptr<internal::debug::SignalQueue> q = internal::debug::NotifySignals();
  watcher_ = std::thread([q, ctx = ctx_, cancel = cancel_] {
    // The queue has no wake-up for the end of the context: look at both in
    // short slices.
    while (true) {
      if (q->Poll() != 0) {
        log::Info("Got interrupt, shutting down...");
        break;
      }
      if (ctx.WaitFor(std::chrono::milliseconds(50))) break;
    }
    cancel();
    internal::debug::StopNotify(q);
  });
}

RootContext::~RootContext() {
  cancel_();
  watcher_.join();
}

std::unique_ptr<RootContext> rootContext() { return std::make_unique<RootContext>(); }

}  // namespace state::cmd::state::commands
