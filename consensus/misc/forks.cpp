/*
 * Compares a header's hash with the one the configuration pins for its EIP-150 block.
 */
#include "consensus/misc/forks.h"

namespace state::consensus::misc {

common::errors::Error VerifyForkHashes(const params::ChainConfig& config,
                                       const core::types::Header& header, bool uncle) {
  // A default-constructed EIP150Hash means that no hash is pinned, so even the fork block passes.
  if (uncle || !config.EIP150Block || config.EIP150Hash == common::Hash()) return {};
  if (header.Number.value_or(common::math::BigInt()) != *config.EIP150Block) return {};
  const common::Hash hash = header.Hash();
  if (hash != config.EIP150Hash) {
    return common::errors::Errorf("homestead gas reprice fork: have 0x{:x}, want 0x{:x}", hash,
                                  config.EIP150Hash);
  }
  return {};
}

}  // namespace state::consensus::misc
