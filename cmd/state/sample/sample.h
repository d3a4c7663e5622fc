// How the sample chain beside the tool is made: a funded genesis under the
// witness replay configuration and blocks of the random workload (transfers,
// contract creations, calls that set and clear slots, uncles) from a fixed
// seed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/errors/error.h"
#include "core/testing/chain_maker.h"

namespace state::cmd::state::sample {

inline constexpr uint64_t kSeed = 2026;
inline constexpr size_t kBlocks = 300;

// A maker holding the sample chain; head is its last block.
struct Sample {
  std::unique_ptr<core::testing::ChainMaker> maker;
  core::types::Blocks blocks;  // 1 .. kBlocks
};
Sample MakeSample();

// Writes genesis.json and export.rlp.gz into dir.
common::errors::Error WriteSample(const Sample& s, const std::string& dir);

}  // namespace state::cmd::state::sample
