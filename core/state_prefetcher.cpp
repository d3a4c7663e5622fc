/*
 * Runs a block's transactions in order on one statedb and drops their results, leaving only the
 * effects on that state. Prefetch prepares each transaction, then precacheTransaction turns it
 * into a message and executes it in an EVM of its own. An error ends the loop without being
 * reported to the caller.
 */
#include "core/state_prefetcher.h"

#include "core/state_transition.h"
#include "core/types/transaction_signing.h"
#include "core/vm/state_adapter.h"

namespace state::core {

void statePrefetcher::Prefetch(const types::Block& block, core::state::IntraBlockState& statedb,
                               const vm::Config& cfg, const std::atomic<uint32_t>* interrupt) {
  const types::Header header = block.Header();
  GasPool gp(block.GasLimit());
  const Hash blockHash = block.Hash();
  const auto& txs = block.Transactions();
  for (size_t i = 0; i < txs.size(); ++i) {
    // Relaxed order is enough, as the flag guards no other data; a transaction already running is
    // not cut short.
    if (interrupt != nullptr && interrupt->load(std::memory_order_relaxed) == 1) return;
    statedb.Prepare(txs[i]->Hash(), blockHash, static_cast<int>(i));
    if (precacheTransaction(*config_, bc_, std::nullopt, gp, statedb, header, *txs[i], cfg)) {
      return;
    }
  }
}

common::errors::Error precacheTransaction(const params::ChainConfig& config, ChainContext* bc,
                                          const std::optional<common::Address>& author,
                                          GasPool& gaspool, core::state::IntraBlockState& statedb,
                                          const types::Header& header,
                                          const types::Transaction& tx, const vm::Config& cfg) {
  auto signer = types::MakeSigner(config, header.Number);
  auto [msg, err] = tx.AsMessage(*signer);
  if (err) return err;
  // Declared before the EVM that uses it, so it is destroyed after it.
  vm::IntraBlockStateAdapter adapter(statedb);
  auto evm = vm::NewEVM(NewEVMContext(msg, header, bc, author), adapter, config, cfg);
  return ApplyMessage(*evm, msg, gaspool).err;
}

}  // namespace state::core
