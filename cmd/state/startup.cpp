#include "cmd/state/startup.h"

#include <pthread.h>
#include <signal.h>

#include "common/errors/panic.h"
#include "internal/debug/setup.h"
#include "metrics/enable.h"

namespace state::cmd::state {

void Startup(int argc, char** argv) {
  common::errors::InstallTerminateHandler();
  // Threads started during start-up (the meter ticker) inherit the blocked
  // termination signals, so those signals can only ever reach the watchers.
  sigset_t block, saved;
  sigemptyset(&block);
  sigaddset(&block, SIGINT);
  sigaddset(&block, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &block, &saved);
  metrics::Startup(argc, argv);
  internal::debug::Startup();
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}

}  // namespace state::cmd::state
