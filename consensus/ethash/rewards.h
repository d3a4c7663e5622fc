// Block rewards, in wei: built once, never written or destroyed.
#pragma once

#include <span>

#include "common/math/bigint.h"
#include "core/state/intra_block_state.h"
#include "core/types/block.h"
#include "params/config.h"

namespace state::consensus::ethash {

const common::math::BigInt& FrontierBlockReward();        // 5 ether
const common::math::BigInt& ByzantiumBlockReward();       // 3 ether
const common::math::BigInt& ConstantinopleBlockReward();  // 2 ether

// Credits each uncle's coinbase (U + 8 - N) / 8 of the block reward, then the
// block's coinbase the reward and 1/32 of it per uncle; zero credits are made
// too.
void accumulateRewards(const params::ChainConfig& config, core::state::IntraBlockState& state,
                       const core::types::Header& header,
                       std::span<const core::types::Header> uncles);

// Builds the rewards; Init calls it.
void initRewards();

}  // namespace state::consensus::ethash
