#include "cmd/state/stateless/run_block.h"

#include "consensus/ethash/ethash.h"
#include "consensus/misc/dao.h"
#include "core/gaspool.h"
#include "core/state_processor.h"

namespace state::cmd::state::stateless {

using common::errors::Error;
using common::errors::Errorf;

Error runBlock(core::state::IntraBlockState& ibs, core::state::StateWriter& txnWriter,
               core::state::StateWriter& blockWriter, const params::ChainConfig& chainConfig,
               core::ChainContext* bcb, const core::types::Block& block) {
  const core::types::Header header = block.Header();
  core::GasPool gp;
  gp.AddGas(block.GasLimit());
  if (consensus::misc::IsDAOForkBlock(chainConfig, block.Number())) {
    consensus::misc::ApplyDAOHardFork(ibs);
  }
  uint64_t usedGas = 0;
  const core::vm::Config vmConfig;
  for (const auto& tx : block.Transactions()) {
    auto [receipt, err] = core::ApplyTransaction(chainConfig, bcb, std::nullopt, gp, ibs, txnWriter,
                                                 header, *tx, &usedGas, vmConfig);
    if (err) return Errorf("tx {:x} failed: {}", tx->Hash(), err);
  }
  // One engine for every block: it keeps nothing between blocks. Never
  // destroyed, like the other process-wide engines. The rewards only: no one
  // reads an assembled block here, so its transaction and receipt roots are
  // not derived.
  static consensus::ethash::Ethash* const engine = consensus::ethash::NewFullFaker().release();
  engine->Finalize(chainConfig, header, ibs, block.Transactions(), block.Uncles());
  const common::Context ctx = chainConfig.WithEIPsFlags(common::Background(), block.Number());
  if (Error err = ibs.CommitBlock(ctx, blockWriter)) {
    return Errorf("commiting block {} failed: {}", block.NumberU64(), err);
  }
  return Error();
}

}  // namespace state::cmd::state::stateless
