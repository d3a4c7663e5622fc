// The project's way to start a background thread, and the thread figures the
// process-metrics collector publishes.
//
// Every thread started here has SIGINT and SIGTERM blocked from its first
// instruction, so those signals only ever reach the thread that waits for them
// with sigwait (internal/debug) and never end the process from elsewhere.
#pragma once

#include <cstdint>
#include <functional>
#include <thread>

namespace state::metrics {

// Starts fn on a new detached thread with SIGINT and SIGTERM blocked and
// counts it. The calling thread's own signal mask is unchanged afterwards.
// Whatever fn uses must outlive it; threads of the project usually run until
// the process ends. Thread-safe.
void StartThread(std::function<void()> fn);
// The same, but the thread is handed back for the caller to join.
std::thread StartJoinableThread(std::function<void()> fn);

// Threads started through StartThread since the process began (atomic read).
int64_t ThreadsCreated();

// The operating-system threads the process has right now (entries of
// /proc/self/task); 0 when that folder cannot be read.
int64_t LiveThreads();

}  // namespace state::metrics
