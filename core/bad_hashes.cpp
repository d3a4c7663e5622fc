/*
 * Holds the refused block hashes in a mutable global set that starts with two entries.
 */
#include "core/bad_hashes.h"

namespace state::core {

std::unordered_set<common::Hash> BadHashes{
    common::HexToHash("05bef30ef572270f654746da22639a7a0c97dd97a7050b9e252391996aaeb689"),
    common::HexToHash("7d05d08cbc596a2e5e4f13b80a743e53e09221b5323c3a61946b20873e58583f"),
};

}  // namespace state::core
