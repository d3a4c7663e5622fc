/*
 * Generates the sample chain in memory from fixed constants, then writes it out as a genesis file
 * and an export. WriteSample takes the spec and the exporter from the maker, so it needs a filled
 * Sample.
 */
#include "cmd/state/sample/sample.h"

#include <fstream>

#include "common/errors/panic.h"
#include "core/testing/chain_maker.h"

namespace state::cmd::state::sample {

Sample MakeSample() {
  auto config = core::testing::WitnessReplayConfig();
  Sample s;
  s.maker = std::make_unique<core::testing::ChainMaker>(core::testing::FundedGenesis(config));
  auto [blocks, err] =
      s.maker->Generate(*s.maker->Genesis(), kBlocks, core::testing::RandomWorkload(kSeed, true));
  if (err) common::errors::Fatalf("sample chain: {}", err);
  s.blocks = std::move(blocks);
  return s;
}

common::errors::Error WriteSample(const Sample& s, const std::string& dir) {
  std::ofstream g(dir + "/genesis.json", std::ios::binary | std::ios::trunc);
  g << s.maker->GenesisSpec().MarshalJSON() << "\n";
  // Closing flushes the buffer, so the check below catches a failed open, write or flush.
  g.close();
  if (!g) return common::errors::Wrap(common::errors::Error(), "cannot write " + dir + "/genesis.json");
  return s.maker->WriteExport(dir + "/export.rlp.gz", s.blocks.back()->Hash(), true);
}

}  // namespace state::cmd::state::sample
