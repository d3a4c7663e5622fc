// The big-state chain the replay benchmark and its file writer share: a
// generated genesis of N accounts (seed 7) and 50 blocks of its workload
// (seed 8), so that both give the same blocks for one N.
#pragma once

#include <memory>
#include <string>

#include "common/errors/panic.h"
#include "core/genesis.h"
#include "core/testing/big_state.h"
#include "core/testing/chain_maker.h"

namespace state::bench::replay {

inline constexpr size_t kBigStateBlocks = 50;

// The genesis of N accounts, the chain written to exportPath; a failure is
// Fatal. The chain maker, which holds the whole state, is gone on return.
inline core::Genesis WriteBigStateChain(size_t accounts, const std::string& exportPath) {
  const core::testing::BigState s(accounts, 7);
  auto maker = std::make_unique<core::testing::ChainMaker>(
      s.Genesis(core::testing::WitnessReplayConfig()));
  auto [blocks, err] = maker->Generate(*maker->Genesis(), kBigStateBlocks, s.Workload(8));
  if (err) common::errors::Fatalf("generate: {}", err);
  if (common::errors::Error werr = maker->WriteExport(exportPath, blocks.back()->Hash(), false))
    common::errors::Fatalf("export: {}", werr);
  return maker->GenesisSpec();
}

}  // namespace state::bench::replay
