// Blocks known to be invalid on the main network, refused by header and
// block insertion.
#pragma once

#include <unordered_set>

#include "common/errors/error.h"
#include "common/types.h"

namespace state::core {

// Read by insertion without a lock: tests that change it do so before any
// chain is running.
extern std::unordered_set<common::Hash> BadHashes;

inline constexpr common::errors::FixedError ErrBlacklistedHash{"blacklisted hash"};

}  // namespace state::core
