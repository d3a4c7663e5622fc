// The values of the DAO hard fork.
//
// Built on first use and never destroyed (Init() builds them at start-up);
// the shared values are const.
#pragma once

#include <cstdint>
#include <vector>

#include "common/math/bigint.h"
#include "common/types.h"

namespace state::params {

// The 13 bytes "dao-hard-fork": the extra data that pro-fork headers of the
// DAOForkExtraRange blocks from the fork block on must carry.
const std::vector<uint8_t>& DAOForkBlockExtra();
// 10.
const common::math::BigInt& DAOForkExtraRange();
// The contract that receives the drained balances.
const common::Address& DAORefundContract();
// A new list of the 116 accounts drained at the fork block, in order, on
// every call: the caller owns it and may change it.
std::vector<common::Address> DAODrainList();

}  // namespace state::params
