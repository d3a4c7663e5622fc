// The check of the block hash a chain pins at its EIP-150 fork.
#pragma once

#include "common/errors/error.h"
#include "core/types/block.h"
#include "params/config.h"

namespace state::consensus::misc {

// A header (not an uncle) at the EIP-150 block of a configuration that pins
// a hash there must hash to it: "homestead gas reprice fork: have 0x%x,
// want 0x%x". Every other header passes.
common::errors::Error VerifyForkHashes(const params::ChainConfig& config,
                                       const core::types::Header& header, bool uncle);

}  // namespace state::consensus::misc
