// The recorded form of an account's value before a block, shared by the
// change-set writer and the database state writer:
//   absent account (original not Initialised)  -> empty bytes
//   otherwise                                 -> the storage encoding of the
//     record, with code hash and storage root reset to the empty defaults
//     first when omitHashes is set (so the encoding leaves both out).
#pragma once

#include <cstdint>
#include <vector>

#include "core/types/accounts/account.h"

namespace state::core::state {

// The caller's record is never changed.
std::vector<uint8_t> originalAccountData(const types::accounts::Account& original, bool omitHashes);

}  // namespace state::core::state
