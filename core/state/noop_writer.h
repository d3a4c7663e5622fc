// A StateWriter that accepts every change and keeps nothing: the
// per-transaction writer where only the block's changes matter.
#pragma once

#include <memory>

#include "core/state/interfaces.h"

namespace state::core::state {

class NoopWriter final : public StateWriter {
 public:
  Error CreateContract(const Address&) override { return {}; }
  Error DeleteAccount(const Context&, const Address&, const Account&) override { return {}; }
  Error UpdateAccountCode(const Hash&, uint64_t, const Hash&, std::span<const uint8_t>) override {
    return {};
  }
  Error UpdateAccountData(const Context&, const Address&, const Account&,
                          const std::shared_ptr<Account>&) override {
    return {};
  }
  Error WriteAccountStorage(const Context&, const Address&, uint64_t, const Hash&, const Hash&,
                            const Hash&) override {
    return {};
  }
};

inline std::unique_ptr<NoopWriter> NewNoopWriter() { return std::make_unique<NoopWriter>(); }

}  // namespace state::core::state
