// Test support: one case of the BlockchainTests fixtures run through the
// chain manager (library core_testing; linked only into tests, benchmarks and
// the conformance runner, never into the tool).
//
// The case's genesis is committed into an in-memory database, a chain manager
// is opened over it with the fake engine ("NoProof") or the real seal check
// ("Ethash", also for a missing "sealEngine"), and every block is inserted on
// its own, in file order. A block the case marks as invalid (no
// "blockHeader", or "expectException", "expectExceptionALL" or
// "expectException<network>" for the case's network) must be refused while the
// chain goes on, or, when its total difficulty does not beat the head's, be
// stored without becoming canonical (it is not executed then); every other
// block must be accepted. Then the head must be
// "lastblockhash" and the state "postState" (or the head's root
// "postStateHash").
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/errors/error.h"

namespace state::core::testing {

// No error when the case passes; otherwise the first difference or failure.
common::errors::Error RunInsertCase(const nlohmann::json& testCase);

}  // namespace state::core::testing
