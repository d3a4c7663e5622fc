// The interfaces between the chain and a consensus engine: the engine checks
// headers, credits rewards and seals blocks, and reads the chain it works on
// through ChainReader.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include <string>

#include "common/chan/chan.h"
#include "common/context.h"
#include "common/errors/error.h"
#include "common/math/bigint.h"
#include "common/types.h"
#include "core/state/intra_block_state.h"
#include "core/types/block.h"
#include "core/types/receipt.h"
#include "core/types/transaction.h"
#include "params/config.h"

namespace state::consensus {

// The chain as an engine sees it. Reads give null when the chain does not
// hold the item.
class ChainReader {
 public:
  virtual ~ChainReader() = default;

  virtual const params::ChainConfig& Config() const = 0;
  // The head of the chain; never null once the chain is set up.
  virtual std::shared_ptr<const core::types::Header> CurrentHeader() const = 0;
  virtual std::shared_ptr<core::types::Block> GetBlock(const common::Hash& hash,
                                                       uint64_t number) = 0;
  virtual std::shared_ptr<const core::types::Header> GetHeader(const common::Hash& hash,
                                                               uint64_t number) = 0;
  virtual std::shared_ptr<const core::types::Header> GetHeaderByHash(const common::Hash& hash) = 0;
  // The canonical header of number.
  virtual std::shared_ptr<const core::types::Header> GetHeaderByNumber(uint64_t number) = 0;
};

// Closing it (or sending on it) tells a running verification to stop.
using AbortChan = std::shared_ptr<common::chan::Chan<bool>>;
// One error per header, in the order of the headers (no error: accepted).
using ResultChan = std::shared_ptr<common::chan::Chan<common::errors::Error>>;

struct Verification {
  AbortChan abort;
  ResultChan results;
};

// A cancellable context with its cancel operation: the context of one
// sealing job.
struct Cancel {
  common::Context context;
  common::CancelFunc cancel;

  // Logs the cancellation with its callers, then cancels.
  void CancelFunc() const;
};

// A sealed block with the context of the job that sealed it.
struct ResultWithContext {
  Cancel cancel;
  std::shared_ptr<core::types::Block> block;
};

// An RPC service an engine offers.
struct API {
  std::string Namespace;
  std::string Version;
  std::shared_ptr<void> Service;
  bool Public = false;
};

// A signal queue: only closing or sending on it matters.
using StopChan = std::shared_ptr<common::chan::Chan<bool>>;
using SealResults = std::shared_ptr<common::chan::Chan<ResultWithContext>>;

// Operations in the order of the engine's slots.
class Engine {
 public:
  virtual ~Engine() = default;

  virtual std::vector<API> APIs(ChainReader& chain) = 0;
  // The account that receives the block reward.
  virtual std::pair<common::Address, common::errors::Error> Author(
      const core::types::Header& header) = 0;
  // The difficulty of a new block with this time on parent.
  virtual common::math::BigInt CalcDifficulty(ChainReader& chain, uint64_t time,
                                              const core::types::Header& parent) = 0;
  virtual common::errors::Error Close() = 0;
  // The end-of-block state changes (rewards); no root is computed.
  virtual void Finalize(const params::ChainConfig& config, const core::types::Header& header,
                        core::state::IntraBlockState& state,
                        const core::types::Transactions& txs,
                        std::span<const core::types::Header> uncles) = 0;
  // As Finalize, then the block assembled from the lists.
  virtual std::pair<std::shared_ptr<core::types::Block>, common::errors::Error>
  FinalizeAndAssemble(const params::ChainConfig& config, const core::types::Header& header,
                      core::state::IntraBlockState& state, const core::types::Transactions& txs,
                      std::span<const core::types::Header> uncles,
                      const core::types::Receipts& receipts) = 0;
  // Fills the consensus fields of a header to be sealed.
  virtual common::errors::Error Prepare(ChainReader& chain, core::types::Header& header) = 0;
  // Starts sealing in the background; the sealed block goes to results.
  virtual common::errors::Error Seal(const Cancel& ctx, ChainReader& chain,
                                     std::shared_ptr<core::types::Block> block,
                                     SealResults results, StopChan stop) = 0;
  // The hash of the header without its seal.
  virtual common::Hash SealHash(const core::types::Header& header) = 0;
  virtual common::errors::Error VerifyHeader(ChainReader& chain,
                                             const core::types::Header& header, bool seal) = 0;

  // Starts checking headers, seals[i] telling whether the seal of headers[i]
  // is checked too. The spans are valid only during the call: an engine that
  // checks on other threads copies what it needs. The caller closes abort
  // once it stops reading results, whether or not all of them came.
  virtual Verification VerifyHeaders(ChainReader& chain,
                                     std::span<const core::types::Header> headers,
                                     const std::vector<bool>& seals) = 0;
  virtual common::errors::Error VerifySeal(ChainReader& chain,
                                           const core::types::Header& header) = 0;
  virtual common::errors::Error VerifyUncles(ChainReader& chain,
                                             const core::types::Block& block) = 0;
};

}  // namespace state::consensus
