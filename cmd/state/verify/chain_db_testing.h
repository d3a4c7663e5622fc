// Support of the verification tests and benchmarks: chain databases written
// the way the client writes them, by block insertion through the chain
// manager (every block executed, its state, change sets and history stored).
#pragma once

#include <string>

#include "cmd/state/startup_testing.h"
#include "common/context.h"
#include "common/errors/error.h"
#include "consensus/ethash/ethash.h"
#include "core/blockchain.h"
#include "core/genesis.h"
#include "core/types/block.h"
#include "ethdb/birch_database.h"

namespace state::cmd::state::verify::testing {

using cmd::state::testing::StartTool;

// A new database file at path with genesis committed and blocks inserted on
// it, closed again. REQUIRES: genesis.Config is set.
inline common::errors::Error WriteInsertedChain(const std::string& path,
                                                const core::Genesis& genesis,
                                                const core::types::Blocks& blocks) {
  auto [db, err] = ethdb::NewBirchDatabase(path);
  if (err) return err;
  common::errors::Error result;
  if (auto [g, gerr] = genesis.Commit(*db, true); gerr) {
    result = gerr;
  } else {
    auto engine = consensus::ethash::NewFaker();
    auto [bc, berr] =
        core::NewBlockChain(*db, nullptr, *genesis.Config, *engine, core::vm::Config{});
    if (berr) {
      result = berr;
    } else {
      if (!blocks.empty()) result = bc->InsertChain(common::Background(), blocks).second;
      // The engine's header checks read the chain from threads of their own.
      engine->WaitVerifications();
      bc->Stop();
    }
  }
  db->Close();
  return result;
}

}  // namespace state::cmd::state::verify::testing
