// The cancellation context of a command run, cancelled on SIGINT or SIGTERM.
#pragma once

#include <memory>
#include <thread>

#include "common/context.h"

namespace state::cmd::state::commands {

// A cancellable child of the background context with a watcher thread: on
// the first SIGINT or SIGTERM the watcher logs "Got interrupt, shutting
// down..." at Info; on a signal or when the context ends it cancels the
// context, stops its subscription and ends. Destroying the value cancels the
// context and joins the watcher.
class RootContext {
 public:
  RootContext();
  ~RootContext();
  RootContext(const RootContext&) = delete;
  RootContext& operator=(const RootContext&) = delete;

  const common::Context& Context() const { return ctx_; }
  void Cancel() const { cancel_(); }

 private:
  common::Context ctx_;
  common::CancelFunc cancel_;
  std::thread watcher_;
};

std::unique_ptr<RootContext> rootContext();

}  // namespace state::cmd::state::commands
