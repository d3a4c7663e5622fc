// Writes the big-state benchmark's chain as the tool reads it, so that the
// tool itself can be measured over it (its peak memory with default flags):
//
//   big_state_files 1000000 /tmp/big
//   cd /tmp/big
//   /usr/bin/time -v state stateless --blockSource exportfile://chain.rlp --genesis genesis.json
//
// The same genesis and blocks as BM_BigStateReplay/accounts:N (sizes and
// seeds alike).
#include <fmt/core.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/errors/panic.h"
#include "core/testing/big_state.h"
#include "core/testing/chain_maker.h"

int main(int argc, char** argv) {
  using namespace state;
  if (argc != 3) {
    fmt::print(stderr, "usage: {} ACCOUNTS FOLDER\n", argv[0]);
    return 2;
  }
  const size_t accounts = std::strtoull(argv[1], nullptr, 10);
  if (accounts < 5) {
    fmt::print(stderr, "ACCOUNTS must be at least 5\n");
    return 2;
  }
  const std::filesystem::path dir(argv[2]);
  std::filesystem::create_directories(dir);
  const core::testing::BigState s(accounts, 7);
  core::Genesis genesis = s.Genesis(core::testing::WitnessReplayConfig());
  {
    std::ofstream out(dir / "genesis.json", std::ios::binary);
    out << genesis.MarshalJSON();
    if (!out) common::errors::Fatalf("write {}", (dir / "genesis.json").string());
  }
  core::testing::ChainMaker maker(std::move(genesis));
  auto [blocks, err] = maker.Generate(*maker.Genesis(), 50, s.Workload(8));
  if (err) common::errors::Fatalf("generate: {}", err);
  if (common::errors::Error werr =
          maker.WriteExport((dir / "chain.rlp").string(), blocks.back()->Hash(), false))
    common::errors::Fatalf("export: {}", werr);
  return 0;
}
