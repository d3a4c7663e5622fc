// Start-up of the params package.
#pragma once

namespace state::params {

// Builds the genesis hashes, the chain configurations, the checkpoint data,
// the DAO values, the difficulty parameters and the version strings, in that
// order. Everything is also built on first use; calling this at start-up only
// fixes when. Idempotent and thread-safe.
void Init();

}  // namespace state::params
