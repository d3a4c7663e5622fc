// Execution of one whole block against any state: the replay runs it on the
// stateless state rebuilt from a witness.
#pragma once

#include "common/errors/error.h"
#include "core/evm.h"
#include "core/state/interfaces.h"
#include "core/state/intra_block_state.h"
#include "core/types/block.h"
#include "params/config.h"

namespace state::cmd::state::stateless {

// The DAO change when due, every transaction (its changes to txnWriter),
// the proof-of-work rewards of a full-fake engine (no block is assembled),
// then the block's changes to blockWriter under the block's fork flags.
// Errors: "tx <hash> failed: ...", "commiting block <n> failed: ...".
common::errors::Error runBlock(core::state::IntraBlockState& ibs,
                               core::state::StateWriter& txnWriter,
                               core::state::StateWriter& blockWriter,
                               const params::ChainConfig& chainConfig, core::ChainContext* bcb,
                               const core::types::Block& block);

}  // namespace state::cmd::state::stateless
