// Test support: the difficulty cases of the BasicTests fixtures (library
// consensus_ethash_difficulty_fixture, shared by the engine tests and the
// conformance runner; never linked into the tool). No file names its fork:
// each file's rule comes from a table of file names.
#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

#include "params/config.h"

namespace state::consensus::ethash {

// The configuration the named difficulty file (a file name, no folder) was
// filled under; null for a file this table does not know.
const params::ChainConfig* DifficultyFileRule(const std::string& fileName);

// The number of difficulty files the table knows.
size_t DifficultyFileRules();

// One case of such a file under rule: empty when the computed difficulty is
// the expected one, else what differs (or which field is malformed).
std::string CheckDifficultyCase(const params::ChainConfig& rule, const nlohmann::json& testCase);

}  // namespace state::consensus::ethash
