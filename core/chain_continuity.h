// The check that the blocks handed to an insertion follow one another.
#pragma once

#include <string>

#include "common/errors/error.h"
#include "core/types/block.h"
#include "log/record.h"

namespace state::core {

// The first 4 bytes of h in hex, for the "[%x…]" form of messages.
std::string shortHex(const common::Hash& h);

// No error when every block is the child of the one before it (number one
// higher, parent hash the previous block's). Otherwise logs what at Error
// with the first pair that breaks the chain ("number", "hash", "parent",
// "prevnumber", "prevhash") and returns "non contiguous insert: ..." naming
// both positions, numbers and short hashes.
common::errors::Error checkContiguous(const types::Blocks& chain, log::Message what);

}  // namespace state::core
