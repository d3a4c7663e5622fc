// The two metrics pages, computed afresh on every request and returned as
// status, headers and body for the diagnostics server to send:
//   ExpHandler: every published variable as one JSON object, after mirroring
//     the registry's metrics into the published-variable table;
//   Handler: the registry's metrics in the Prometheus text format.
// Both take a snapshot of every resetting timer, which empties it, so each
// duration is reported once by whichever page asks first.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "common/errors/error.h"
#include "metrics/registry.h"

namespace state::metrics {

struct Page {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// Mirrors every metric of r into published variables named after it (with
// suffixes such as ".count" and ".50-percentile"). A metric of a kind the
// page cannot show (a health check) ends the mirroring with the error
// "unsupported type for '<name>': <type>". A variable name already published
// with another kind is skipped, with one Warn per name.
common::errors::Error SyncToExpvar(Registry& r);

// The JSON page: Content-Type "application/json; charset=utf-8" and
// "{\n", the entries "<quoted name>: <JSON text>" sorted by name and joined
// by ",\n", then "\n}\n". When mirroring fails: status 500 and the error's
// text.
Page ExpHandler(Registry& r);

// The Prometheus page: Content-Type "text/plain" and Content-Length. Metrics
// of other kinds are skipped with a Warn "Unknown Prometheus metric type".
Page Handler(Registry& r);

}  // namespace state::metrics
