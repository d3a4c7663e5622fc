/*
 * Executes one transaction on the block's state and builds its receipt. The transaction becomes a
 * message, a new machine runs it through an adapter over statedb, and FinalizeTx passes the
 * changes to stateWriter. The caller carries usedGas from one transaction to the next, so calls
 * must follow block order.
 */
#include "core/state_processor.h"

#include "common/context.h"
#include "core/state_transition.h"
#include "core/tx_cacher.h"
#include "core/types/bloom.h"
#include "core/types/transaction_signing.h"
#include "core/vm/state_adapter.h"
#include "crypto/crypto.h"

namespace state::core {

std::pair<std::shared_ptr<types::Receipt>, Error> ApplyTransaction(
    const params::ChainConfig& config, ChainContext* bc, const std::optional<Address>& author,
    GasPool& gp, core::state::IntraBlockState& statedb, core::state::StateWriter& stateWriter,
    const types::Header& header, const types::Transaction& tx, uint64_t* usedGas,
    const vm::Config& cfg) {
  auto signer = types::MakeSigner(config, header.Number);
  if (!tx.CachedSender()) CountSenderCacheMiss();
  auto [msg, merr] = tx.AsMessage(*signer);
  if (merr) return {nullptr, merr};
  const common::Context ctx = config.WithEIPsFlags(common::Background(), header.Number);

  vm::IntraBlockStateAdapter adapter(statedb);
  auto evm = vm::NewEVM(NewEVMContext(msg, header, bc, author), adapter, config, cfg);
  ExecutionResult result = ApplyMessage(*evm, msg, gp);
  // A read that failed looked like an absent account or slot to the machine,
  // and may be why the message was refused (a sender without balance): it is
  // the cause to report.
  if (Error err = statedb.Error()) return {nullptr, err};
  // A refused message stops here, before usedGas grows. A failed execution is different: it
  // arrives as result.failed and still gets a receipt.
  if (result.err) return {nullptr, result.err};
  if (Error err = statedb.FinalizeTx(ctx, stateWriter)) return {nullptr, err};
  *usedGas += result.usedGas;

  // The receipt stores the running total and GasUsed the transaction's own share: 30000 gas after
  // an earlier 21000 gives 51000 and 30000.
  auto receipt = types::NewReceipt(result.failed, *usedGas);
  receipt->TxHash = tx.Hash();
  receipt->GasUsed = result.usedGas;
  if (!tx.To()) receipt->ContractAddress = crypto::CreateAddress(evm->context.Origin, tx.Nonce());
  receipt->Logs = statedb.GetLogs(receipt->TxHash);
  // Built last, because the bloom is derived from the logs set just above.
  receipt->Bloom = types::CreateBloom(std::span<const std::shared_ptr<types::Receipt>>(&receipt, 1));
  return {std::move(receipt), Error()};
}

}  // namespace state::core
