// The change-set checker: stored blocks re-executed one by one, each on the
// state as of the block before it, read from the history database; the
// account and storage change sets the execution gives are compared byte for
// byte with the ones stored for the block. Nothing is written to either
// database. With nocheck the blocks are only executed.
#pragma once

#include <cstdint>
#include <iostream>
#include <memory>
#include <ostream>
#include <string>

#include "cmd/state/stateless/block_provider.h"
#include "common/errors/error.h"
#include "internal/debug/signals.h"
#include "params/config.h"

namespace state::cmd::state::verify {

// The check found a block whose change sets differ and has reported it on
// the output: the run failed, with nothing more to say.
inline constexpr common::errors::FixedError ErrChangeSetsDiffer{"change sets differ"};

// Checks the blocks from blockNum on until the chain has no next block, the
// first difference, or an interrupt. chaindata holds the blocks; historyfile
// (empty: chaindata) the state history and change sets. Both must name
// existing files: the checker never creates a database. The same file named
// twice is opened once.
//
// A difference prints "Unexpected account changes in block N", the stored
// and the expected bytes in "0x" hex with "vs" between them and the accounts
// the block changed (or the same for storage; accounts are compared first),
// and returns ErrChangeSetsDiffer. Every other failure (opening, the chain
// manager, a block that does not execute, a history read, change-set
// encoding) is returned with its cause. On success, and after an interrupt
// ("interrupted, please wait for cleanup..." once the block in hand is done),
// the root logger gets "Checked" with the next block to check.
//
// interrupt is polled once per block; null subscribes a new queue to SIGINT
// and SIGTERM. Its subscription ends on every way out. Databases come from
// createDb and are closed on every way out.
common::errors::Error CheckChangeSets(
    const params::ChainConfig& chainConfig, uint64_t blockNum, const std::string& chaindata,
    const std::string& historyfile, bool nocheck, const stateless::CreateDbFunc& createDb,
    std::ostream& out = std::cout,
    std::shared_ptr<internal::debug::SignalQueue> interrupt = nullptr);

}  // namespace state::cmd::state::verify
