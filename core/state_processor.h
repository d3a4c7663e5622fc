// Transactions turned into receipts, and the execution of a whole block over
// a trie-backed state (PreProcess), with the roots that close it
// (PostProcess). One chosen transaction can be traced into a file.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "common/errors/error.h"
#include "consensus/consensus.h"
#include "core/evm.h"
#include "core/gaspool.h"
#include "core/state/interfaces.h"
#include "core/state/intra_block_state.h"
#include "core/state/trie_db_state.h"
#include "core/types/block.h"
#include "core/types/receipt.h"
#include "core/types/transaction.h"
#include "core/vm/evm.h"
#include "params/config.h"

namespace state::core {

using common::errors::Error;

// Applies tx to statedb in the block of header and flushes its changes to
// stateWriter: the receipt, or an error (no receipt) when the transaction
// cannot be part of the block, a state read failed, or the flush failed.
// *usedGas is raised by the gas it used. Coinbase is author, else the
// engine's author of header.
std::pair<std::shared_ptr<types::Receipt>, Error> ApplyTransaction(
    const params::ChainConfig& config, ChainContext* bc, const std::optional<Address>& author,
    GasPool& gp, core::state::IntraBlockState& statedb, core::state::StateWriter& stateWriter,
    const types::Header& header, const types::Transaction& tx, uint64_t* usedGas,
    const vm::Config& cfg);

struct ProcessResult {
  types::Receipts receipts;
  std::vector<core::state::LogPtr> logs;
  uint64_t usedGas = 0;
  Hash root;
  // Set, the rest holding what was gathered up to the failure, when the
  // block cannot be executed.
  Error err;
};

// Block execution as block insertion calls it: PreProcess, the checks of the
// caller, then PostProcess.
class Processor {
 public:
  virtual ~Processor() = default;
  // Fills the post-state roots of pre-Byzantium receipts.
  virtual Error PostProcess(const types::Block& block, core::state::TrieDbState& tds,
                            types::Receipts& receipts) = 0;
  virtual ProcessResult PreProcess(const types::Block& block, core::state::IntraBlockState& ibs,
                                   core::state::TrieDbState& tds, const vm::Config& cfg) = 0;
};

class StateProcessor final : public Processor {
 public:
  // Everything given must outlive the processor.
  StateProcessor(const params::ChainConfig& config, ChainContext& bc, consensus::Engine& engine)
      : config_(&config), bc_(&bc), engine_(&engine) {}

  Error PostProcess(const types::Block& block, core::state::TrieDbState& tds,
                    types::Receipts& receipts) override;
  // Applies the DAO change at the fork block, every transaction (each in a
  // buffer of its own before Byzantium) and the engine's rewards, and
  // computes the root without changing the trie.
  ProcessResult PreProcess(const types::Block& block, core::state::IntraBlockState& ibs,
                           core::state::TrieDbState& tds, const vm::Config& cfg) override;

  // The transaction whose execution is written to "txtrace_<hash>.txt" when
  // a block is processed without Debug; a copy is kept.
  void SetTxTraceHash(const Hash& hash) { txTraceHash_.assign(hash.begin(), hash.end()); }

 private:
  const params::ChainConfig* config_;
  ChainContext* bc_;
  consensus::Engine* engine_;
  std::vector<uint8_t> txTraceHash_;
};

inline std::unique_ptr<StateProcessor> NewStateProcessor(const params::ChainConfig& config,
                                                         ChainContext& bc,
                                                         consensus::Engine& engine) {
  return std::make_unique<StateProcessor>(config, bc, engine);
}

}  // namespace state::core
