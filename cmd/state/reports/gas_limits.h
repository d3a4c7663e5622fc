// The gas-limit reporter: the gas limit of every canonical header of a chain
// served by a remote database, up to the head noted at its first run, as
// "row, gas limit" lines in "gas_limits.csv" in the working directory (rows
// numbered from 0 in each run).
//
// Remote bucket "h": 9-byte keys (8-byte big-endian number, "n") hold the
// canonical hash of that number, 40-byte keys (number, hash) the header's
// RLP. A first pass, up to the first key beyond the head, gathers the
// canonical hashes into "gl_main_hashes" on the progress store; a second
// pass over the whole bucket writes a row for each header whose hash is
// among them. A header that does not decode is logged ("Invalid block header
// RLP") and skipped.
//
// Progress, resumption and fatal errors: as the state-growth reporters
// (state_growth.h, progress.h).
#pragma once

#include <memory>

#include "cmd/state/reports/progress.h"
#include "cmd/state/reports/record.h"
#include "common/context.h"
#include "ethdb/kv.h"

namespace state::cmd::state::reports {

inline constexpr std::string_view kGasLimitKey = "gas_limit";

class GasLimitReporter : public GasLimitRecord {
 public:
  void GasLimits(const common::Context& ctx);

 private:
  friend std::unique_ptr<GasLimitReporter> NewGasLimitReporter(const common::Context&, ethdb::KV&, birch::DB&,
                                                                Options);
  GasLimitReporter(ethdb::KV& remote, birch::DB& local, Options opts);

  ethdb::KV* remoteDB_;
  Progress progress_;
};

// As the state-growth reporters' constructors, with "gl_main_hashes".
std::unique_ptr<GasLimitReporter> NewGasLimitReporter(const common::Context& ctx, ethdb::KV& remote,
                                                      birch::DB& local, Options opts = {});

}  // namespace state::cmd::state::reports
