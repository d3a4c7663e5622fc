// Diagnostic files of the replay loop: the Graphviz picture of a trie, the
// list of blocks to make stark statistics for, and those statistics.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <utility>

#include "common/errors/error.h"
#include "trie/trie.h"
#include "trie/witness.h"

namespace state::cmd::state::stateless {

using common::errors::Error;

// Writes t as a Graphviz graph to "state_<number>.dot" (created or
// truncated, 0666), values shown in hexadecimal.
Error statePicture(const trie::Trie& t, uint64_t number);

// The block numbers of the file: one decimal number per "\n"-separated
// piece, empty pieces skipped; anything else fails the whole read.
std::pair<std::set<uint64_t>, Error> parseStarkBlockFile(const std::string& starkBlocksFile);

// Writes the stark statistics of witness to "<starkStatsBase>_<blockNum>.txt"
// (created or truncated, 0666).
Error starkData(const trie::Witness& witness, const std::string& starkStatsBase, uint64_t blockNum);

}  // namespace state::cmd::state::stateless
