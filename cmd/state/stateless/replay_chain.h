// The chain context of both executions of a replayed block: the full-fake
// proof-of-work engine, and headers for BLOCKHASH from a ring of the last
// headers the block source delivered, then from the chain managers that may
// know older ones.
//
// Thread-safety: while a worker runs block n on the context, the main
// thread may Add block n + 1. The ring holds the 256 headers block n asks
// for and two more, so that the slot n + 1 takes is none of theirs.
#pragma once

#include <array>
#include <memory>
#include <utility>

#include "core/blockchain.h"
#include "core/evm.h"
#include "core/types/block.h"

namespace state::cmd::state::stateless {

class ReplayChain final : public core::ChainContext {
 public:
  static constexpr size_t kRing = 256 + 2;

  // REQUIRES: engine outlives the context.
  explicit ReplayChain(consensus::Engine& engine) : engine_(engine) {}

  // Where headers outside the ring are asked for, in this order; either
  // may be null.
  void SetFallbacks(core::BlockChain* source, core::BlockChain* state) {
    source_ = source;
    state_ = state;
  }
  // Keeps the header of a block the source delivered.
  void Add(const core::types::Block& block);

  consensus::Engine* Engine() override { return &engine_; }
  std::shared_ptr<const core::types::Header> GetHeader(const common::Hash& hash,
                                                       uint64_t number) override;

 private:
  struct Slot {
    uint64_t number = 0;
    common::Hash hash;
    std::shared_ptr<const core::types::Header> header;
  };
  consensus::Engine& engine_;
  std::array<Slot, kRing> ring_;
  core::BlockChain* source_ = nullptr;
  core::BlockChain* state_ = nullptr;
};

}  // namespace state::cmd::state::stateless
