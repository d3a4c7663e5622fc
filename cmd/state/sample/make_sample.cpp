// Writes the sample chain (genesis.json, export.rlp.gz) into the folder given.
#include <fmt/format.h>

#include "cmd/state/sample/sample.h"
#include "cmd/state/startup.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    fmt::print(stderr, "usage: {} <folder>\n", argv[0]);
    return 2;
  }
  state::cmd::state::Startup(argc, argv);
  auto sample = state::cmd::state::sample::MakeSample();
  if (auto err = state::cmd::state::sample::WriteSample(sample, argv[1])) {
    fmt::print(stderr, "{}\n", err);
    return 1;
  }
  return 0;
}
