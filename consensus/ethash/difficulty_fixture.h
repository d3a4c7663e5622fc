// Test support: the difficulty cases of the BasicTests fixtures (library
// consensus_ethash_difficulty_fixture, shared by the engine tests and the
// conformance runner; never linked into the tool). The rule of a file comes
// from the network part of its name, as the suite names its files.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "params/config.h"

namespace state::consensus::ethash {

// The configuration a difficulty file (a file name, no folder) was filled
// under: "difficulty.json" and a name holding "MainNetwork" or
// "CustomMainNetwork" the main network, "Ropsten" its configuration,
// "Frontier", "Homestead", "Byzantium", "Constantinople" and "EIP2384" (Muir
// Glacier) that fork's rule from block 0. Where two parts match, the longer
// one wins. Null for a name with none of them.
const params::ChainConfig* DifficultyFileRule(std::string_view fileName);

// One case of such a file under rule: empty when the computed difficulty is
// the expected one, else what differs (or which field is malformed).
std::string CheckDifficultyCase(const params::ChainConfig& rule, const nlohmann::json& testCase);

}  // namespace state::consensus::ethash
