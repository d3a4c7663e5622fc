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
// chain goes on; every other block must be accepted. Then the head must be
// "lastblockhash" and the state "postState" (or the head's root
// "postStateHash").
#pragma once

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/errors/error.h"

namespace state::core::testing {

// No error when the case passes; otherwise the first difference or failure.
common::errors::Error RunInsertCase(const nlohmann::json& testCase);

// The outcome of a case (by test name) whose expectation rests on a rule this
// chain manager does not share; null for every other case. A segment whose
// total difficulty only equals the head's is stored without being executed,
// so a fault that only execution finds (wrong gas used) is not seen there.
const std::string* KnownDivergence(const std::string& name);

}  // namespace state::core::testing
