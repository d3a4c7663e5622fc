// Test support: one case of the BlockchainTests fixtures as a genesis file
// and as a block export file (library core_testing; linked only into tests,
// benchmarks and the conformance runner, never into the tool).
//
//   auto [json, err] = testing::FixtureGenesisJSON(doc["someCase"]);
//   core::Genesis g;  g.UnmarshalJSON(json);   // hashes to genesisBlockHeader.hash
//   auto [file, err2] = testing::FixtureExport(doc["someCase"]);
//
// The genesis file carries the case's genesis header fields, its "pre"
// accounts as "alloc" (keys without "0x", code only when not "0x", storage
// keys and values as 64 digits with zero values dropped, empty accounts kept)
// and always a "config": chain id 1 and the fork blocks of the case's
// "network" (params/fixture_networks.h).
//
// The export file is the case's "genesisRLP" followed by the blocks of its
// canonical chain, found by walking back from "lastblockhash" over the
// blocks that have a "blockHeader" (blocks without one, which must be
// rejected, and side branches are left out).
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <utility>
#include <vector>

#include "common/errors/error.h"

namespace state::core::testing {

using common::errors::Error;

// The genesis file of one case, or an error naming what the case lacks.
std::pair<std::string, Error> FixtureGenesisJSON(const nlohmann::json& testCase);

// The export file of one case; blocks, when given, receives the number of
// canonical blocks after the genesis (the head's number).
std::pair<std::vector<uint8_t>, Error> FixtureExport(const nlohmann::json& testCase,
                                                     size_t* blocks = nullptr);

// Writes both files of one case (replacing existing ones).
Error WriteFixtureFiles(const nlohmann::json& testCase, const std::string& genesisPath,
                        const std::string& exportPath);

}  // namespace state::core::testing
