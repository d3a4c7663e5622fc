// Speculative execution of a block, for the state reads it leaves cached.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

#include "common/errors/error.h"
#include "consensus/consensus.h"
#include "core/evm.h"
#include "core/gaspool.h"
#include "core/state/intra_block_state.h"
#include "core/types/block.h"
#include "core/vm/evm.h"
#include "params/config.h"

namespace state::core {

class statePrefetcher {
 public:
  // Everything given must outlive the prefetcher.
  statePrefetcher(const params::ChainConfig& config, ChainContext& bc, consensus::Engine& engine)
      : config_(&config), bc_(&bc), engine_(&engine) {}

  // Runs the block's transactions on statedb until the first error, or until
  // interrupt (when given) holds 1, read before each transaction.
  void Prefetch(const types::Block& block, core::state::IntraBlockState& statedb,
                const vm::Config& cfg, const std::atomic<uint32_t>* interrupt);

 private:
  const params::ChainConfig* config_;
  ChainContext* bc_;
  [[maybe_unused]] consensus::Engine* engine_;
};

// tx applied to statedb without a writer or a receipt.
common::errors::Error precacheTransaction(const params::ChainConfig& config, ChainContext* bc,
                                          const std::optional<common::Address>& author,
                                          GasPool& gaspool, core::state::IntraBlockState& statedb,
                                          const types::Header& header,
                                          const types::Transaction& tx, const vm::Config& cfg);

}  // namespace state::core
