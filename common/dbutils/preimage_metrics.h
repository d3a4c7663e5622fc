// The preimage counters: how many preimages the chain accessors' writer has
// stored ("db/preimage/total") and how many of them were hits
// ("db/preimage/hits"); the writer adds the number it has just written to both.
//
// Registered in the default metrics registry by Startup; while metrics are
// off they are the no-op counter. Both live for the whole process.
#pragma once

#include <memory>

#include "metrics/kinds.h"

namespace state::common::dbutils {

inline constexpr std::string_view kPreimageCounterName = "db/preimage/total";
inline constexpr std::string_view kPreimageHitCounterName = "db/preimage/hits";

// The counters; made and registered on first use. Thread-safe.
const std::shared_ptr<metrics::Counter>& PreimageCounter();
const std::shared_ptr<metrics::Counter>& PreimageHitCounter();

// The package's start-up work: registers both counters. Runs after the
// metrics switch has been decided (metrics::Startup).
void Startup();

}  // namespace state::common::dbutils
