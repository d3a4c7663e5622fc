// Thread start with blocked termination signals, and the thread counts.
#include "metrics/thread.h"

#include <dirent.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <thread>

namespace state::metrics {

namespace {
std::atomic<int64_t> created{0};
}  // namespace

void StartThread(std::function<void()> fn) { StartJoinableThread(std::move(fn)).detach(); }

std::thread StartJoinableThread(std::function<void()> fn) {
  // A new thread inherits the creator's mask: block the two signals around
  // the creation so the thread never runs a single instruction without them.
  sigset_t block, saved;
  sigemptyset(&block);
  sigaddset(&block, SIGINT);
  sigaddset(&block, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &block, &saved);
  std::thread t;
  try {
    t = std::thread(std::move(fn));
  } catch (...) {
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    throw;
  }
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  created.fetch_add(1, std::memory_order_relaxed);
  return t;
}

int64_t ThreadsCreated() { return created.load(std::memory_order_relaxed); }

int64_t LiveThreads() {
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return 0;
  int64_t n = 0;
  while (struct dirent* e = readdir(dir)) {
    if (e->d_name[0] != '.') ++n;
  }
  closedir(dir);
  return n;
}

}  // namespace state::metrics
