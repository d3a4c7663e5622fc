// Runs the post entries of the shared general state tests: the pre-state in
// an intra-block state over an in-memory trie-backed state, the indexed
// transaction signed with the test's key and applied as the only
// transaction of a block (no reward), then the state root and the logs hash.
//
// Test support (library core_state_test_driver), shared by the conformance
// runner; the tool never links it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/errors/error.h"
#include "common/types.h"
#include "core/vm/evm.h"
#include "params/config.h"

namespace state::core::statetest {

// The start-up work of the packages execution reads (curve constants,
// instruction sets, ...), in start-up order, once; RunPost calls it.
void StartPackages();

// The transaction picked by a post entry.
struct Indexes {
  size_t data = 0;
  size_t gas = 0;
  size_t value = 0;
};

struct PostOutcome {
  common::Hash root;
  // Keccak-256 of the RLP list of the transaction's logs.
  common::Hash logsHash;
  // Why the transaction was not applied (its changes are then discarded);
  // not a failure of the test.
  common::errors::Error applyErr;
  // The test itself could not be set up (malformed fields, a bad key).
  common::errors::Error setupErr;
};

// Runs one post entry of test (a parsed state test object with "env",
// "pre" and "transaction") under config.
// cfg is the machine's configuration (a tracer, say).
PostOutcome RunPost(const nlohmann::json& test, const params::ChainConfig& config,
                    const Indexes& idx, const vm::Config& cfg = {});

// One post entry checked against its expected root and logs hash.
struct Checked {
  std::string where;  // "file name fork #i"
  // Empty when the entry passed; else what differed.
  std::string failure;
};

// Every post entry of every fork of the file's tests whose fork is among
// forks (all forks when empty). The file's text is parsed here.
std::vector<Checked> RunFile(const std::string& where, const std::string& text,
                             const std::vector<std::string>& forks);

}  // namespace state::core::statetest
