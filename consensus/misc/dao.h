// The DAO hard fork: the extra-data rule of the blocks around the fork block
// and the balance move made at the fork block itself.
#pragma once

#include "common/errors/error.h"
#include "core/state/intra_block_state.h"
#include "core/types/block.h"
#include "params/config.h"

namespace state::consensus::misc {

// A pro-fork header of the fork range lacks the fork's extra data.
inline constexpr common::errors::FixedError ErrBadProDAOExtra{"bad DAO pro-fork extra-data"};
// A no-fork header of the fork range carries exactly the fork's extra data.
inline constexpr common::errors::FixedError ErrBadNoDAOExtra{"bad DAO no-fork extra-data"};

// Whether number is the fork block of a chain that supports the fork: the
// block where ApplyDAOHardFork is due.
bool IsDAOForkBlock(const params::ChainConfig& config, const common::math::BigInt& number);
// Whether number lies in the fork block's extra-data range (the fork block
// and the blocks after it that carry the fork's extra data).
bool InDAOExtraRange(const params::ChainConfig& config, const common::math::BigInt& number);

// Checks the extra data of the fork block and the blocks of the extra range
// after it; every other header passes, as does every header of a chain
// without a DAO fork block.
common::errors::Error VerifyDAOHeaderExtraData(const params::ChainConfig& config,
                                               const core::types::Header& header);

// Moves the balances of the drain list into the refund contract, creating
// the contract first when the state lacks it. Callers apply it at the fork
// block of a supporting chain, before the block's first transaction.
void ApplyDAOHardFork(core::state::IntraBlockState& statedb);

}  // namespace state::consensus::misc
