// The diagnostics HTTP server.
//
// Profiling pages (when asked for): "/debug/pprof/" (an index of what is
// served; every named profile under "/debug/pprof/<name>", as text with
// ?debug=1), "/debug/pprof/cmdline", "/debug/pprof/profile?seconds=N" (a CPU
// profile of N seconds, 30 by default), "/debug/pprof/symbol" and
// "/debug/pprof/trace?seconds=N" (an execution trace, 1 second by default).
// Metrics pages (when metrics are enabled): "/debug/metrics",
// "/debug/metrics/prometheus" and "/memsize/" (allocator statistics); the
// process-metrics collector then runs every 3 seconds. "/debug/pprof/" and
// "/memsize/" answer every path below them, the others their exact path;
// anything else is 404.
#pragma once

#include <string>

namespace state::internal::debug {

// Builds the routes and, when any are enabled, serves them on address
// ("host:port") from a thread of its own, after logging "Starting pprof
// server" and/or "Starting metrics server" at Info. With neither enabled no
// server runs. When the address cannot be served (taken, malformed) an Error
// record "Failure in running metrics server" with err is logged and the
// process goes on without the server; a port another process serves counts
// as taken. Each connection is served on a thread of its own with read and
// write time-outs, up to kMaxConnections at once (connections.h). The server
// and the collector run until the process ends.
void StartPProf(bool profiling, bool metricsPages, const std::string& address);

}  // namespace state::internal::debug
