// The difficulty of a new block from its time and its parent, by the fork
// active at the new block's number.
#pragma once

#include <cstdint>

#include "common/math/bigint.h"
#include "core/types/block.h"
#include "params/config.h"

namespace state::consensus::ethash {

// Muir Glacier, Constantinople and Byzantium: the uncle-aware rule with the
// bomb delayed by 9000000, 5000000 and 3000000 blocks; then Homestead; else
// Frontier. Divisions round down, also for a time before the parent's.
common::math::BigInt CalcDifficulty(const params::ChainConfig& config, uint64_t time,
                                    const core::types::Header& parent);

// Builds the rules' constants; Init calls it.
void initDifficulty();

}  // namespace state::consensus::ethash
