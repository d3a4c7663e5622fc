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

#include "bench/stateless_replay/big_state_chain.h"
#include "common/errors/panic.h"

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
  const core::Genesis genesis =
      bench::replay::WriteBigStateChain(accounts, (dir / "chain.rlp").string());
  std::ofstream out(dir / "genesis.json", std::ios::binary);
  out << genesis.MarshalJSON();
  if (!out) common::errors::Fatalf("write {}", (dir / "genesis.json").string());
  return 0;
}
