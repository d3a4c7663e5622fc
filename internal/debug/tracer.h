// The execution tracer: a small recorder of ours that writes Chrome
// trace-event JSON (loadable in chrome://tracing and Perfetto).
//
// A trace holds the process's threads by name at its start and its end, an
// instant event for each, and every span recorded with TraceRegion or
// TraceSpan while it runs. One trace runs at a time.
//
// Thread-safety: every function may be called from any thread; TraceRegion
// and TraceSpan cost one atomic load while no trace runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "common/errors/error.h"

namespace state::internal::debug {

// Starts a trace into f (which stays the caller's; the tracer only writes).
// Errors: a trace already runs; the first write fails.
common::errors::Error StartTracer(std::FILE* f);
// Completes the JSON document and flushes it; nothing when no trace runs.
// Returns the first write error met during the trace.
common::errors::Error StopTracer();
bool Tracing();

// Records a complete span named name that ran on the calling thread from
// start to end, with one integer argument (argName: arg), when a trace runs
// and started before start. For spans the caller has timed already.
void TraceSpan(std::string_view name, std::chrono::steady_clock::time_point start,
               std::chrono::steady_clock::time_point end, std::string_view argName, int64_t arg);

// Records a complete span named name on the calling thread, from its
// construction to its destruction, when a trace runs at both moments.
// name must outlive the object.
class TraceRegion {
 public:
  explicit TraceRegion(std::string_view name);
  ~TraceRegion();
  TraceRegion(const TraceRegion&) = delete;
  TraceRegion& operator=(const TraceRegion&) = delete;

 private:
  std::string_view name_;
  std::chrono::steady_clock::time_point start_;
  bool active_;
};

}  // namespace state::internal::debug
