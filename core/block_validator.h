// Checks of a block against its header and the local chain, before execution
// (ancestry, uncles, transaction root) and after it (gas used, state root,
// receipts), and text dumps of the state trie of chosen blocks so that a wrong
// root can be compared with a right one.
//
// Dump files go to the working directory: "root_<n>.txt" for a block whose
// root came out wrong, "right_<n>.txt" for a watched block whose root was
// right. A "root_<n>.txt" present at construction watches block n, unless a
// "right_<n>.txt" shows it was dumped already.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "common/context.h"
#include "common/errors/error.h"
#include "common/types.h"
#include "consensus/consensus.h"
#include "core/state/trie_db_state.h"
#include "core/types/block.h"
#include "core/types/receipt.h"
#include "params/config.h"

namespace state::core {

// What the validator reads of the chain manager.
class ValidatorChain : public consensus::ChainReader {
 public:
  virtual std::shared_ptr<types::Block> GetBlockByHash(const common::Hash& hash) = 0;
  // Whether the body of the block is stored (its state may not be).
  virtual bool HasBlock(const common::Hash& hash, uint64_t number) = 0;
};

class Validator {
 public:
  virtual ~Validator() = default;
  virtual common::errors::Error ValidateBody(const common::Context& ctx,
                                             const types::Block& block) = 0;
  virtual common::errors::Error ValidateGasAndRoot(const types::Block& block,
                                                   const common::Hash& root, uint64_t usedGas,
                                                   state::TrieDbState& tds) = 0;
  virtual common::errors::Error ValidateReceipts(const types::Block& block,
                                                 const types::Receipts& receipts) = 0;
};

class BlockValidator final : public Validator {
 public:
  BlockValidator(const params::ChainConfig& config, ValidatorChain& bc, consensus::Engine& engine,
                 std::map<uint64_t, bool> dblks)
      : config_(config), bc_(bc), engine_(engine), dblks_(std::move(dblks)) {}

  common::errors::Error ValidateBody(const common::Context& ctx,
                                     const types::Block& block) override;
  // Every failure, joined by "; "; a wrong root dumps the trie to "root_<n>.txt".
  common::errors::Error ValidateGasAndRoot(const types::Block& block, const common::Hash& root,
                                           uint64_t usedGas, state::TrieDbState& tds) override;
  // A wrong receipt root first prints every log's data on standard output.
  common::errors::Error ValidateReceipts(const types::Block& block,
                                         const types::Receipts& receipts) override;

  // Block number -> whether its right trie is still to be dumped.
  const std::map<uint64_t, bool>& Watched() const { return dblks_; }

 private:
  const params::ChainConfig& config_;
  ValidatorChain& bc_;
  consensus::Engine& engine_;
  std::map<uint64_t, bool> dblks_;
};

// Scans the working directory for dump files to learn which blocks to watch.
// A name of either form whose middle is not a decimal number is logged and
// passed over (a stray "root_notes.txt" must not stop every command); a
// directory that cannot be listed is fatal.
std::unique_ptr<BlockValidator> NewBlockValidator(const params::ChainConfig& config,
                                                  ValidatorChain& bc, consensus::Engine& engine);

}  // namespace state::core
