/*
 * Keeps delivered headers in a ring indexed by block number and answers lookups from it before
 * trying the fallback chains.
 */
#include "cmd/state/stateless/replay_chain.h"

namespace state::cmd::state::stateless {

void ReplayChain::Add(const core::types::Block& block) {
  const uint64_t n = block.NumberU64();
  // With 258 slots, block 300 takes slot 42 and evicts block 42.
  Slot& s = ring_[n % kRing];
  s.number = n;
  s.hash = block.Hash();
  s.header = std::make_shared<const core::types::Header>(block.Header());
}

std::shared_ptr<const core::types::Header> ReplayChain::GetHeader(const common::Hash& hash,
                                                                  uint64_t number) {
  const Slot& s = ring_[number % kRing];
  // A slot may be empty or hold another block, so number and hash must both match.
  if (s.header && s.number == number && s.hash == hash) return s.header;
  for (core::BlockChain* bc : {source_, state_}) {
    if (bc == nullptr) continue;
    if (auto h = bc->GetHeader(hash, number)) return h;
  }
  return nullptr;
}

}  // namespace state::cmd::state::stateless
