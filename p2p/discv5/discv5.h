// Start-up of the discovery v5 package, and the failures its network's
// state machine reports.
//
// Init computes, in this order: the node-database field names
// (database.h); the traffic meters; the node URL pattern (a constant shared
// with p2p/enode); the header sizes (constants); maxNeighbors and
// maxTopicNodes by encoding the largest node records against maxPacketSize;
// headSpace (packet.h); the seven node states (network.h). The error
// values are constants.
//
// Thread-safety: Init runs once on the main thread before anything reads
// these values.
#pragma once

#include "common/errors/error.h"

namespace state::p2p::discv5 {

inline constexpr common::errors::FixedError errInvalidEvent{"invalid in current state"};
inline constexpr common::errors::FixedError errNoQuery{"no pending query"};

// Meters are real only when metrics were switched on before this call.
void Init();

}  // namespace state::p2p::discv5
