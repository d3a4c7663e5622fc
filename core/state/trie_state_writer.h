// The per-transaction writer of the trie-backed state: it writes nothing
// anywhere but fills the state's current buffer, which must exist.
#pragma once

#include "core/state/trie_db_state.h"

namespace state::core::state {

class TrieStateWriter final : public StateWriter {
 public:
  explicit TrieStateWriter(TrieDbState& tds) : trieState_(&tds) {}

  // Adds to the created set; a buffered record gets the next incarnation,
  // which the state remembers. The address preimage is saved.
  Error CreateContract(const Address& address) override;
  // Also drops the storage and code updates this buffer made for the
  // account.
  Error DeleteAccount(const Context& ctx, const Address& address, const Account& original) override;
  Error UpdateAccountCode(const Hash& addressHash, uint64_t incarnation, const Hash& codeHash,
                          std::span<const uint8_t> code) override;
  // Buffers the record itself, not a copy.
  Error UpdateAccountData(const Context& ctx, const Address& address, const Account& original,
                          const std::shared_ptr<Account>& account) override;
  // Stored without leading zeros; zero as an empty value.
  Error WriteAccountStorage(const Context& ctx, const Address& address, uint64_t incarnation,
                            const Hash& key, const Hash& original, const Hash& value) override;

 private:
  TrieDbState* trieState_;
};

}  // namespace state::core::state
