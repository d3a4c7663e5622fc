// The switch that decides whether tries keep their map of loaded nodes by
// hash. The map is kept unless the environment variable
// DISABLE_GET_NODE_DATA is present (with any value, the empty one included).
// The decision is made on first use and cached for the process.
//
// Thread-safety: both functions may be called from any thread. The cell is
// written with atomic stores; two threads deciding at once store the same
// value.
#pragma once

namespace state::common::debug {

// Whether node data is kept; decides through RestoreGetNodeData on first use.
bool IsGetNodeData();

// Re-reads the environment variable and stores the decision.
void RestoreGetNodeData();

}  // namespace state::common::debug
