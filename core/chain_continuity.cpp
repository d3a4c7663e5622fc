/*
 * Compares neighbouring blocks and stops at the first broken link, which goes to the log with full
 * hashes and into the returned error with shortened ones.
 */
#include "core/chain_continuity.h"

#include "common/types.h"
#include "log/logger.h"

namespace state::core {

std::string shortHex(const common::Hash& h) {
  return common::detail::FormatBytes(h.View().first(4), 'x');
}

common::errors::Error checkContiguous(const types::Blocks& chain, log::Message what) {
  // Starting at 1 gives each block a predecessor; an empty or one-block chain passes without a
  // comparison.
  for (size_t i = 1; i < chain.size(); ++i) {
    const auto& prev = chain[i - 1];
    const auto& cur = chain[i];
    // The number alone would accept a block of another fork at the right height, so the parent
    // hash must match too.
    if (cur->NumberU64() == prev->NumberU64() + 1 && cur->ParentHash() == prev->Hash()) continue;
    log::Error(what, "number", cur->NumberU64(), "hash", cur->Hash(), "parent", cur->ParentHash(),
               "prevnumber", prev->NumberU64(), "prevhash", prev->Hash());
    return common::errors::Errorf(
        "non contiguous insert: item {} is #{} [{}\u2026], item {} is #{} [{}\u2026] (parent "
        "[{}\u2026])",
        i - 1, prev->NumberU64(), shortHex(prev->Hash()), i, cur->NumberU64(),
        shortHex(cur->Hash()), shortHex(cur->ParentHash()));
  }
  return {};
}

}  // namespace state::core
