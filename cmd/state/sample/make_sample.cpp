// Writes the sample chain: its files (genesis.json, export.rlp.gz) into a
// folder, or, with --chaindata, a chain database of it as the client writes
// one (every block inserted through the chain manager: headers, bodies,
// receipts, state, change sets and history), for the commands that read a
// chain database.
#include <fmt/format.h>

#include <filesystem>
#include <string_view>

#include "cmd/state/sample/sample.h"
#include "cmd/state/startup.h"
#include "consensus/ethash/ethash.h"
#include "core/blockchain.h"
#include "ethdb/birch_database.h"

namespace {

using state::common::errors::Error;

Error WriteChainDatabase(const state::cmd::state::sample::Sample& s, const std::string& path) {
  if (std::filesystem::exists(path)) {
    return state::common::errors::Errorf("{} exists already: remove it or name another path", path);
  }
  auto [db, err] = state::ethdb::NewBirchDatabase(path);
  if (err) return err;
  const state::core::Genesis& genesis = s.maker->GenesisSpec();
  Error result;
  if (auto [g, gerr] = genesis.Commit(*db, true); gerr) {
    result = gerr;
  } else {
    // The sample keeps one difficulty throughout, which only the full faker
    // takes for valid.
    auto engine = state::consensus::ethash::NewFullFaker();
    auto [bc, berr] = state::core::NewBlockChain(*db, nullptr, *genesis.Config, *engine,
                                                 state::core::vm::Config{});
    if (berr) {
      result = berr;
    } else {
      result = bc->InsertChain(state::common::Background(), s.blocks).second;
      engine->WaitVerifications();
      bc->Stop();
    }
  }
  db->Close();
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  const bool chaindata = argc == 3 && std::string_view(argv[1]) == "--chaindata";
  if (argc != 2 && !chaindata) {
    fmt::print(stderr, "usage: {} <folder>\n       {} --chaindata <path>\n", argv[0], argv[0]);
    return 2;
  }
  state::cmd::state::Startup(argc, argv);
  auto sample = state::cmd::state::sample::MakeSample();
  Error err = chaindata ? WriteChainDatabase(sample, argv[2])
                        : state::cmd::state::sample::WriteSample(sample, argv[1]);
  if (err) {
    fmt::print(stderr, "{}\n", err);
    return 1;
  }
  return 0;
}
